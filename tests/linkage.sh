#!/usr/bin/env bash
# What the programs load: the window program loads Qt Widgets and carries none of the test
# support; console programs load no part of the window toolkit.
#
# linkage.sh --gui PROGRAM... --console PROGRAM...
set -euo pipefail

kind=
failed=0
for program in "$@"; do
    case $program in
    --gui | --console)
        kind=$program
        continue
        ;;
    esac
    libraries=$(ldd "$program")
    if [[ $kind == --gui ]]; then
        grep -q 'libQt6Widgets' <<<"$libraries" || {
            echo "FAIL: $program does not load Qt Widgets"
            failed=1
        }
        symbols=$(nm -C "$program")
        if grep -q 'PseudoTerminal' <<<"$symbols"; then
            echo "FAIL: $program carries the pseudo-terminal of the tests"
            failed=1
        fi
    else
        toolkit=$(grep -oE 'libQt6(Widgets|Gui|DBus|XcbQpa)[^ ]*' <<<"$libraries" | sort -u | tr '\n' ' ' || true)
        if [[ -n $toolkit ]]; then
            echo "FAIL: $program loads $toolkit"
            failed=1
        fi
    fi
    echo "$(basename "$program"): $(grep -oE 'libQt6[A-Za-z]+' <<<"$libraries" | sort -u | tr '\n' ' ')"
done
exit $failed
