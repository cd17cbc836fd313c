#!/usr/bin/env bash
# The real monitor on lines as they really are, against rack-sim: reports delivered a byte at a
# time (so that polls cut them), lines that stall inside a report for longer than a poll, and a
# controller that reports faster than the monitor polls.
#
# line.sh MONITOR SIM CASE, CASE one of: paced, fast, stalled (every stalling pacing side by
# side), or stalled-PACING for one of them: bytes-190, bytes-250, bytes-450 (bytes that far
# apart), crlf-250, crlf-450 (the line feed that long after the carriage return).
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
    # Ended first, so that the log holds every row: its writer keeps up to two seconds' rows.
    kill -TERM "$MONITOR_PID"
    wait_for_exit "$MONITOR_PID" 15
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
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

stalled)
    # Each pacing in a process of its own, with its own X server, all at once.
    pacings=(bytes-190 bytes-250 bytes-450 crlf-250 crlf-450)
    pids=()
    for pacing in "${pacings[@]}"; do
        bash "$0" "$MONITOR_BIN" "$SIM_BIN" "stalled-$pacing" >"$harness_dir/$pacing.out" 2>&1 &
        pids+=($!)
    done
    failed=0
    for i in "${!pacings[@]}"; do
        status=0
        wait "${pids[$i]}" || status=$?
        sed "s/^/${pacings[$i]}: /" "$harness_dir/${pacings[$i]}.out"
        ((status == 0)) || failed=1
    done
    ((failed == 0)) || fail "a stalling line was misread"
    ;;

stalled-*)
    # Reports that stall for longer than a poll, inside their digits or between CR and LF,
    # the temperature held around the threshold 60: every figure shown is one the controller
    # sent, in its order, none is lost but in the last moments, and every fan command on the
    # line follows a temperature as reported. The simulator then falls silent and the monitor
    # ends by its watchdog with status 0.
    seconds=${STALLED_SECONDS:-16}
    case ${case_name#stalled-} in
    bytes-190) pacing=(--pace 53 --interval 1500) ;;
    bytes-250) pacing=(--pace 40 --interval 1500) ;;
    bytes-450) pacing=(--pace 22 --interval 1000) ;;
    crlf-250) pacing=(--lf-gap 250 --interval 1500) ;;
    crlf-450) pacing=(--lf-gap 450 --interval 1500) ;;
    *) fail "no stalling pacing ${case_name#stalled-}" ;;
    esac
    start_sim "$log" "${pacing[@]}" --presence-every 0 --start-temp 58 --heat-rate 0.5 --cool-rate 0.5
    readings="$harness_dir/readings.csv"
    start_monitor "$SIM_DEVICE" --readings-log "$readings"
    press_start
    sleep "$seconds"
    running "$MONITOR_PID" || fail "the monitor ended while the controller was reporting"
    kill -USR1 "$SIM_PID"
    wait_for_exit "$MONITOR_PID" 15
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
    awk -F, '
        FNR == NR {
            if (/ tx [0-9]+ (temperature|humidity)=/) { split($0, words, " "); sent[++count] = words[4] }
            next
        }
        FNR > 1 && $2 != "connected" {
            shown++
            while (next_sent < count && sent[++next_sent] != ($2 "=" $3)) lost++
            if (sent[next_sent] != ($2 "=" $3)) { printf "shown %s %s, not sent in that order\n", $2, $3; bad = 1 }
        }
        END {
            if (shown < count - 1) { printf "%d of %d reports shown\n", shown, count; bad = 1 }
            exit bad
        }
    ' "$log" "$readings" || fail "a figure was shown that the controller did not send"
    # The fan states the readings decided, one entry per change, are the switches on the line.
    decided=$(awk -F, '
        FNR > 1 && $2 == "temperature" {
            if ($3 >= 60 && $4 != "on") { printf "temperature %d left the fan %s\n", $3, $4 > "/dev/stderr"; exit 1 }
            if ($3 < 59 && $4 != "off") { printf "temperature %d left the fan %s\n", $3, $4 > "/dev/stderr"; exit 1 }
        }
        FNR > 1 && $4 != "none" && $4 != last { printf "%s ", $4; last = $4 }
    ' "$readings") || fail "a fan decision did not follow the temperature shown"
    switched=$(awk '/ rx [of] fan=/ { split($4, kv, "="); printf "%s ", kv[2] }' "$log")
    [[ "$decided" == "$switched" ]] || fail "fan decided: $decided; on the line: $switched"
    [[ "$switched" == *on* ]] || fail "the fan never went on (switches: $switched)"
    echo "$(grep -c ' tx ' "$log") reports (${pacing[*]}), all shown as sent; fan: $switched"
    ;;

*)
    fail "no line case $case_name"
    ;;
esac
