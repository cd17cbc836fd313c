#!/usr/bin/env bash
# Without a display, or with one that nobody serves, the window program says so in one line and
# exits with status 2, before it opens any device or creates any file; --help and --version
# still work.
#
# no_display.sh MONITOR
set -euo pipefail
monitor=${1:?the monitor program}
failed=0
check() {
    local expected_status=$1 pattern=$2
    shift 2
    local output status=0
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM COM1_DEVICE=/nonexistent/tty \
        timeout 10 "$monitor" "$@" 2>&1) || status=$?
    if [[ $status -ne $expected_status ]] || ! grep -qE "$pattern" <<<"$output"; then
        echo "FAIL: '$*' gave status $status and: $output"
        failed=1
    elif [[ $expected_status -eq 2 && $(wc -l <<<"$output") -ne 1 ]]; then
        echo "FAIL: '$*' said more than one line: $output"
        failed=1
    else
        echo "ok: '$*' status $status"
    fi
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
check 2 '^Solvek_p: needs a display' --start --metrics-file "$scratch/rack.prom" \
    --readings-log "$scratch/readings.csv"
if [[ -n $(ls -A "$scratch") ]]; then
    echo "FAIL: files were left behind: $(ls -A "$scratch")"
    failed=1
fi
# A display named but served by nobody: the same, where Qt alone would abort with a core dump.
for ((number = 250; number < 400; number++)); do
    [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]] || break
done
status=0
output=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:$number COM1_DEVICE=/nonexistent/tty \
    timeout 10 "$monitor" --start --metrics-file "$scratch/rack.prom" 2>&1) || status=$?
if [[ $status -ne 2 || $(wc -l <<<"$output") -ne 1 ]] ||
    ! grep -qE "^Solvek_p: cannot open the display DISPLAY=:$number \\(.+\\)$" <<<"$output"; then
    echo "FAIL: a display nobody serves gave status $status and: $output"
    failed=1
elif [[ -n $(ls -A "$scratch") ]]; then
    echo "FAIL: files were left behind: $(ls -A "$scratch")"
    failed=1
else
    echo "ok: a display nobody serves, status 2"
fi
check 0 'Usage:' --help
check 0 '^Solvek_p [0-9]' --version
exit $failed
