#!/usr/bin/env bash
# The real monitor on lines as they really are, against rack-sim: reports delivered a byte at a
# time (so that polls cut them), and a controller that reports faster than the monitor polls.
#
# line.sh MONITOR SIM CASE, CASE one of: paced, fast.
set -euo pipefail
MONITOR_BIN=${1:?the monitor program}
SIM_BIN=${2:?the rack-sim program}
case_name=${3:?line case}
source "$(dirname "$0")/../../script/lib/harness.sh"

log="$harness_dir/sim.log"
start_xvfb

case $case_name in
paced)
    # A minute of reports at the pace of a 1200-baud line (8 ms a byte, so that about one
    # report in five is cut by a poll), the temperature held around the threshold 60.
    seconds=${PACED_SECONDS:-60}
    start_sim "$log" --pace 1200 --interval 230 --start-temp 58 --heat-rate 0.4 --cool-rate 0.4
    readings="$harness_dir/readings.csv"
    start_monitor "$SIM_DEVICE" --readings-log "$readings"
    press_start
    sleep "$seconds"
    running "$MONITOR_PID" || fail "the monitor ended while the controller was reporting"
    # Every figure shown is one the controller sent, and no report is lost.
    awk -F, '
        FNR == NR {
            if (/ tx [0-9]+ (temperature|humidity)=/) { split($0, words, " "); sent[words[4]] = 1; count++ }
            next
        }
        FNR > 1 && $2 != "connected" {
            shown++
            if (!(($2 "=" $3) in sent)) {
                printf "shown %s %s, never sent\n", $2, $3; bad = 1
            }
        }
        END { if (shown < count - 2) { printf "%d of %d reports shown\n", shown, count; bad = 1 }; exit bad }
    ' "$log" "$readings" || fail "a figure was shown that the controller did not send"
    # Each fan switch follows the temperature last reported before it.
    awk '
        / tx [0-9]+ temperature=/ { split($4, kv, "="); last = kv[2] + 0 }
        / rx o fan=on/ && last < 60 { printf "fan on after temperature %d\n", last; bad = 1 }
        / rx f fan=off/ && seen && last > 58 { printf "fan off after temperature %d\n", last; bad = 1 }
        / rx [of] fan=/ { seen = 1; switches++ }
        END { if (switches < 4) { printf "only %d fan switches\n", switches; bad = 1 }; exit bad }
    ' "$log" || fail "a fan switch did not follow the reported temperature"
    echo "$(grep -c ' tx ' "$log") paced reports, $(grep -cE ' rx [of] fan=' "$log") fan switches, all following the threshold"
    ;;

fast)
    # Reports every 100 ms, two for each poll: all are read, so the monitor stays connected.
    start_sim "$log" --interval 100
    start_monitor
    press_start
    sleep 8
    running "$MONITOR_PID" || fail "the monitor closed itself although the controller was talking"
    silenced=$(now)
    kill -USR1 "$SIM_PID"
    wait_for_exit "$MONITOR_PID" 15
    took=$(seconds_between "$silenced" "$EXITED_AT")
    within "$took" 2.4 4.5 || fail "the monitor ended ${took}s after the controller fell silent"
    echo "connected for 8 s of reports every 100 ms; ended ${took}s after the silence"
    ;;

*)
    fail "no line case $case_name"
    ;;
esac
