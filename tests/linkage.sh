#!/usr/bin/env bash
# What the programs load: the window program loads Qt Widgets and carries none of the test
# support; console programs load no part of the window toolkit. With --started, the window
# program and the service as they run: without --mqtt neither maps the MQTT module or what
# it needs (libmosquitto, OpenSSL, Qt Network, krb5), with --mqtt both map the module; a copy
# of either outside the build tree, where the module it looks for is not installed, stops
# with one line and status 2.
#
# The programs after --core (the service and rackctl, which serve and read a local socket)
# load Qt Core alone, no Qt Network.
#
# linkage.sh --gui PROGRAM... --console PROGRAM... [--core PROGRAM...]
#     [--started WINDOW SERVICE MODULE INSTALLED]
set -euo pipefail

kind=
failed=0
started=()
for program in "$@"; do
    case $program in
    --gui | --console | --core | --started)
        kind=$program
        continue
        ;;
    esac
    if [[ $kind == --started ]]; then
        started+=("$program")
        continue
    fi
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
        if [[ $kind == --core ]]; then
            others=$(grep -oE 'libQt6[A-Za-z]+' <<<"$libraries" | grep -v '^libQt6Core$' | sort -u | tr '\n' ' ' || true)
            if [[ -n $others ]]; then
                echo "FAIL: $program loads $others beside Qt Core"
                failed=1
            fi
        fi
    fi
    echo "$(basename "$program"): $(grep -oE 'libQt6[A-Za-z]+' <<<"$libraries" | sort -u | tr '\n' ' ')"
done

((${#started[@]} == 0)) && exit $failed
window=${started[0]} service=${started[1]} module=${started[2]} installed=${started[3]}
scratch=$(mktemp -d)
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$scratch"' EXIT
mqtt_libraries='rack-mqtt|libmosquitto|libssl|libcrypto|libQt6Network|libgssapi|libkrb5'

# start NAME PROGRAM ARGUMENT...: runs the program in the background, its standard error in
# $scratch/NAME.err, its process id in $started_pid.
start() {
    local name=$1
    shift
    "$@" 2>"$scratch/$name.err" &
    started_pid=$!
    pids+=("$started_pid")
}
# wait_for_map PID PATTERN SECONDS: whether the process maps a file matching the pattern
# within the time.
wait_for_map() {
    local tries=$(($3 * 10))
    while ((tries-- > 0)); do
        grep -qE "$2" "/proc/$1/maps" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
# mapped PID: the MQTT module and the libraries it needs that the process maps.
mapped() { grep -oE "[^/ ]*($mqtt_libraries)[^/ ]*\$" "/proc/$1/maps" | sort -u | tr '\n' ' ' || true; }
fail() {
    echo "FAIL: $*"
    failed=1
}
# A port nothing listens on: the MQTT client keeps trying, the module stays loaded.
broker=mqtt://127.0.0.1:9

# Without --mqtt: the window program once its window is up (the platform plugin is loaded
# when the application object is made), the service once it has said what it watches.
start window "$window" -platform offscreen --device "$scratch/no-such-device"
window_pid=$started_pid
start service "$service" --device "$scratch/no-such-device" --rack r1
service_pid=$started_pid
wait_for_map "$window_pid" libqoffscreen 20 || fail "the window program did not come up: $(cat "$scratch/window.err")"
for ((tries = 200; tries > 0; tries--)); do
    grep -q 'rack r1 on' "$scratch/service.err" && break
    sleep 0.1
done
grep -q 'rack r1 on' "$scratch/service.err" || fail "the service did not start: $(cat "$scratch/service.err")"
sleep 1
for pid in "$window_pid" "$service_pid"; do
    libraries=$(mapped "$pid")
    [[ -z $libraries ]] || fail "$(readlink "/proc/$pid/exe") maps $libraries without --mqtt"
done
echo "without --mqtt: neither maps the MQTT module, libmosquitto, OpenSSL or Qt Network"
kill "$window_pid" "$service_pid"
wait "$window_pid" "$service_pid" || true

# With --mqtt: the module, from the build tree, and libmosquitto with it.
start window-mqtt "$window" -platform offscreen --device "$scratch/no-such-device" --rack r1 \
    --mqtt "$broker"
window_pid=$started_pid
start service-mqtt "$service" --device "$scratch/no-such-device" --rack r1 --mqtt "$broker"
service_pid=$started_pid
for pid in "$window_pid" "$service_pid"; do
    wait_for_map "$pid" "$module\$" 20 || fail "$(readlink "/proc/$pid/exe") does not map $module with --mqtt"
    wait_for_map "$pid" libmosquitto 20 || fail "$(readlink "/proc/$pid/exe") does not map libmosquitto with --mqtt"
done
echo "with --mqtt: both map $module"
kill "$window_pid" "$service_pid"
wait "$window_pid" "$service_pid" || true

# Copies outside the build tree look for the installed module only.
if [[ -e $installed ]]; then
    echo "skipped: the module is installed at $installed"
    exit $failed
fi
for program in "$window" "$service"; do
    cp "$program" "$scratch/"
    copy="$scratch/$(basename "$program")"
    platform=()
    [[ $program == "$window" ]] && platform=(-platform offscreen)
    status=0
    timeout 20 "$copy" "${platform[@]}" --device "$scratch/no-such-device" --rack r1 \
        --mqtt "$broker" >/dev/null 2>"$scratch/copy.err" || status=$?
    [[ $status == 2 ]] || fail "$(basename "$program") without its module ended with status $status"
    [[ $(wc -l <"$scratch/copy.err") == 1 ]] &&
        grep -q "cannot load the MQTT module $installed: no such file" "$scratch/copy.err" ||
        fail "$(basename "$program") without its module said: $(cat "$scratch/copy.err")"
done
echo "without the module: one line, status 2"
exit $failed
