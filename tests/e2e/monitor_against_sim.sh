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

wait_for_log "$log" ' rx a$' 10
wait_for_log "$log" ' rx o fan=on' 30
# Off again: a line "rx f fan=off" after the first "rx o fan=on".
deadline=$(($(date +%s) + 30))
until awk '/ rx o fan=on/ { on = 1 } on && / rx f fan=off/ { found = 1 } END { exit !found }' "$log"; do
    (($(date +%s) < deadline)) || fail "the fan did not go off again"
    sleep 0.1
done

# Each fan switch follows the temperature last reported before it.
awk '
    / tx [0-9]+ temperature=/ { split($4, kv, "="); last = kv[2] + 0 }
    / rx o fan=on/ && last < 60 { printf "fan on after temperature %d\n", last; bad = 1 }
    / rx f fan=off/ && seen && last > 58 { printf "fan off after temperature %d\n", last; bad = 1 }
    / rx [of] fan=/ { seen = 1 }
    END { exit bad }
' "$log" || fail "a fan switch did not follow the threshold 60 with its dead band"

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
