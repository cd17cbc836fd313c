#!/usr/bin/env bash
# The real monitor against rack-sim under an X server of its own: "start" pressed through the
# X server, the fan switched on at the threshold and off more than one below it, and after the
# controller falls silent, 1000 close commands and an exit of the program's own about 3 s later.
set -euo pipefail
MONITOR_BIN=${1:?the monitor program}
SIM_BIN=${2:?the rack-sim program}
source "$(dirname "$0")/../../script/lib/harness.sh"

log="$harness_dir/sim.log"
start_xvfb
start_sim "$log" --start-temp 57 --interval 400 --seed 7
start_monitor
press_start
# The title bar shows the form's caption as it stands: nothing appended by the platform.
title=$(xprop -id "$(monitor_window)" _NET_WM_NAME)
[[ $title == '_NET_WM_NAME(UTF8_STRING) = "Brontal rack"' ]] || fail "the window's title: $title"

wait_for_log "$log" ' rx a$' 10
# On at the threshold, off more than one below it, each after the temperature that decides it.
expect_fan_dead_band "$log"

silenced=$(now)
kill -USR1 "$SIM_PID"
wait_for_exit "$MONITOR_PID" 15
[[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
took=$(seconds_between "$silenced" "$EXITED_AT")
within "$took" 2.4 4.5 || fail "the monitor ended ${took}s after the controller fell silent"

wait_for_log "$log" ' summary ' 10
grep -qE ' rx z count=1000 ' "$log" || fail "the close burst was not 1000 z: $(grep ' rx z' "$log")"
grep -qE ' summary a=1 .* z=1000$' "$log" || fail "unexpected totals: $(grep summary "$log")"
echo "monitor ended ${took}s after the controller fell silent; $(grep summary "$log" | cut -d' ' -f3-)"
