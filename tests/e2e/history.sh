#!/usr/bin/env bash
# The real monitor with --readings-log under an X server of its own: the last 24 hours of the
# log are read back at start (what was skipped said in one line), Ctrl+H in the monitor
# window opens the history window, its title naming the rack given, and the monitor still
# ends by itself when the controller falls silent.
set -euo pipefail
MONITOR_BIN=${1:?the monitor program}
SIM_BIN=${2:?the rack-sim program}
source "$(dirname "$0")/../../script/lib/harness.sh"

readings="$harness_dir/readings.csv"
an_hour_ago=$(date -u -d '1 hour ago' +%Y-%m-%dT%H:%M:%S)
{
    echo "time,kind,value,fan,threshold,rack"
    echo "$an_hour_ago.000Z,temperature,33,off,60,shelf1"
    echo "$an_hour_ago.500Z,humidity,44,off,60,shelf1"
    echo "$an_hour_ago.700Z,temperature,70,on,60,another-rack"
    echo "not a row"
} >"$readings"

log="$harness_dir/sim.log"
start_xvfb
start_sim "$log" --seed 3
start_monitor "$SIM_DEVICE" --start --rack shelf1 --readings-log "$readings"
wait_for_log "$harness_dir/monitor.log" \
    "readings log $readings: 1 rows of other racks and 1 rows that do not parse skipped, 2 rows of the last 24 hours loaded" 15
wait_for_log "$log" ' rx a$' 10

window=$(monitor_window) || fail "the monitor window did not appear"
xdotool windowfocus --sync "$window" key ctrl+h
timeout 10 xdotool search --sync --onlyvisible --name '^History - Brontal rack - shelf1$' >/dev/null ||
    fail "Ctrl+H did not open the history window"

# This run's readings go on being appended after the rows read back.
deadline=$(($(date +%s) + 15))
until grep -q ',temperature,' < <(tail -n +6 "$readings"); do
    (($(date +%s) < deadline)) || fail "no reading of this run in the log"
    sleep 0.1
done
[[ $(head -n 2 "$readings" | tail -n 1) == "$an_hour_ago.000Z,temperature,33,off,60,shelf1" ]] ||
    fail "the readings log was changed"

kill -USR1 "$SIM_PID"
wait_for_exit "$MONITOR_PID" 15
[[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
