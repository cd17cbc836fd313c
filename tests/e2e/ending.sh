#!/usr/bin/env bash
# The real monitor ended from outside, against rack-sim: SIGTERM, SIGINT and SIGHUP close the
# window as the close box does (1000 "z" as the last bytes on the line, exit status 0); a
# second signal while the close is held up ends the program at once; the display going away
# still sends the close burst.
#
# ending.sh MONITOR SIM CASE, CASE one of: TERM, INT, HUP, second-signal, display-gone.
set -euo pipefail
MONITOR_BIN=${1:?the monitor program}
SIM_BIN=${2:?the rack-sim program}
case_name=${3:?ending case}
source "$(dirname "$0")/../../script/lib/harness.sh"

log="$harness_dir/sim.log"
start_xvfb

# The close burst reached the controller whole, and nothing came after it.
expect_close_burst_last() {
    wait_for_log "$log" ' rx z count=' 10
    grep -qE ' rx z count=1000 ' "$log" || fail "the close burst was $(grep ' rx z count' "$log")"
    local last
    last=$(grep -E ' rx ' "$log" | tail -n 1)
    [[ $last == *' rx z count=1000 '* ]] || fail "after the close burst: $last"
}

case $case_name in
TERM | INT | HUP)
    start_sim "$log" --interval 200
    start_monitor
    press_start
    wait_for_log "$log" ' rx [of] fan=' 10
    kill -"$case_name" "$MONITOR_PID"
    wait_for_exit "$MONITOR_PID" 10
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS after SIG$case_name"
    expect_close_burst_last
    grep -q "SIG$case_name: closing the window" "$harness_dir/monitor.log" ||
        fail "the monitor did not say why it closed"
    echo "SIG$case_name: closed with the close burst, status 0"
    ;;

second-signal)
    # No device: the close burst's first command waits behind an "Error opening COM1: " box.
    start_monitor /nonexistent/tty
    monitor_window >/dev/null || fail "the monitor window did not appear"
    kill -TERM "$MONITOR_PID"
    timeout 10 xdotool search --sync --onlyvisible --name '^Warning$' >/dev/null ||
        fail "no open-error box during the close"
    asked=$(now)
    kill -TERM "$MONITOR_PID"
    wait_for_exit "$MONITOR_PID" 10
    took=$(seconds_between "$asked" "$EXITED_AT")
    within "$took" 0 1.5 || fail "the second signal took ${took}s to end the program"
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
    echo "the second signal ended the program ${took}s later"
    ;;

display-gone)
    start_sim "$log" --interval 200
    start_monitor
    press_start
    wait_for_log "$log" ' rx [of] fan=' 10
    kill -TERM "$XVFB_PID"
    wait_for_exit "$MONITOR_PID" 10
    expect_close_burst_last
    ((EXIT_STATUS < 128)) || fail "the monitor crashed (status $EXIT_STATUS)"
    echo "the display went away: close burst sent, status $EXIT_STATUS"
    ;;

*)
    fail "no ending case $case_name"
    ;;
esac
