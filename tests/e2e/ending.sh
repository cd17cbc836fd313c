#!/usr/bin/env bash
# The real monitor ended from outside, against rack-sim: SIGTERM, SIGINT and SIGHUP close the
# window as the close box does (1000 "z" as the last bytes on the line, exit status 0), also
# when a second signal follows, when standard error is gone, and behind a box or a device that
# cannot be opened (then at once, with no new box, which is centred on the screen); the display going away, gently or killed,
# still sends the close burst on the open port, and nothing when none is open, and ends with
# status 1, as a lost display is no normal end.
#
# ending.sh MONITOR SIM CASE, CASE one of: TERM, INT, HUP, two-signals-MS, device-failing-
# before-start, box-open, stderr-gone, display-gone, display-killed, display-gone-closed.
set -euo pipefail
MONITOR_BIN=${1:?the monitor program}
SIM_BIN=${2:?the rack-sim program}
case_name=${3:?ending case}
source "$(dirname "$0")/../../script/lib/harness.sh"

log="$harness_dir/sim.log"
start_xvfb

# How long an ending may take here: a bound against a hang, not a figure (bench/run times the
# ending behind a box). A build with the leak checker ends by scanning its memory, which on
# two loaded cores takes seconds.
end_limit=10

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
    wait_for_exit "$MONITOR_PID" "$end_limit"
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS after SIG$case_name"
    expect_close_burst_last
    grep -q "SIG$case_name: closing the window" "$harness_dir/monitor.log" ||
        fail "the monitor did not say why it closed"
    echo "SIG$case_name: closed with the close burst, status 0"
    ;;

two-signals-*)
    # A logout: SIGHUP, then SIGTERM shortly after; the burst that the first one starts
    # completes whatever the second does.
    gap_ms=${case_name#two-signals-}
    start_sim "$log" --interval 200
    start_monitor
    press_start
    wait_for_log "$log" ' rx [of] fan=' 10
    asked=$(now)
    kill -HUP "$MONITOR_PID"
    ((gap_ms == 0)) || sleep "$(awk -v ms="$gap_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
    kill -TERM "$MONITOR_PID" 2>/dev/null || true
    wait_for_exit "$MONITOR_PID" "$end_limit"
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
    expect_close_burst_last
    took=$(seconds_between "$asked" "$EXITED_AT")
    within "$took" 0 "$end_limit" || fail "the program took ${took}s to end"
    echo "SIGHUP and SIGTERM ${gap_ms} ms apart: one whole close burst, status 0, ${took}s"
    ;;

device-failing-before-start)
    # A device that cannot be opened: the signal's close burst is tried once, with no box. The
    # device is the test's own: a node like the null device made in its folder where it may
    # (root), or else a regular file; neither is a terminal.
    device="$harness_dir/not-a-terminal"
    mknod "$device" c 1 3 2>/dev/null || : >"$device"
    start_monitor "$device"
    monitor_window >/dev/null || fail "the monitor window did not appear"
    asked=$(now)
    kill -TERM "$MONITOR_PID"
    wait_for_exit "$MONITOR_PID" "$end_limit"
    took=$(seconds_between "$asked" "$EXITED_AT")
    within "$took" 0 "$end_limit" || fail "the signal took ${took}s to end the program"
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
    # The burst's one open attempt says why it failed, in one line on standard error in place
    # of a box, after the program's name; no line is left without its reason.
    attempts=$(grep -c "^Solvek_p: cannot open COM1 ($device): not a terminal" "$harness_dir/monitor.log" || true)
    ((attempts == 1)) || fail "the close burst made $attempts open attempts, or said nothing of why"
    ! grep -qE ': $' "$harness_dir/monitor.log" || fail "a line without its reason: $(grep -E ': $' "$harness_dir/monitor.log")"
    echo "no device: the signal ended the program ${took}s later, status 0"
    ;;

box-open)
    # "start" waits behind the open error's box; the signal closes it and ends the program.
    start_monitor "$harness_dir/missing/tty"
    press_start
    box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Warning$' | head -n 1) ||
        fail "no open-error box after start"
    # Centred on the screen, as the windows are (Qt's own placement guesses a frame).
    read -r screen_width screen_height < <(xdotool getdisplaygeometry)
    eval "$(xdotool getwindowgeometry --shell "$box")"
    ((${X:?} * 2 + ${WIDTH:?} - screen_width <= 2 && X * 2 + WIDTH - screen_width >= -2 &&
        ${Y:?} * 2 + ${HEIGHT:?} - screen_height <= 2 && Y * 2 + HEIGHT - screen_height >= -2)) ||
        fail "the box is at $X,$Y ($WIDTH x $HEIGHT), not centred on $screen_width x $screen_height"
    asked=$(now)
    kill -TERM "$MONITOR_PID"
    wait_for_exit "$MONITOR_PID" "$end_limit"
    took=$(seconds_between "$asked" "$EXITED_AT")
    within "$took" 0 "$end_limit" || fail "the signal took ${took}s to end the program"
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
    echo "behind a box: the signal ended the program ${took}s later, status 0"
    ;;

stderr-gone)
    # Standard error is a pipe whose reader has gone: writing to it must not end the program.
    start_sim "$log" --interval 200
    mkfifo "$harness_dir/stderr"
    cat "$harness_dir/stderr" >/dev/null &
    reader=$!
    COM1_DEVICE=$SIM_DEVICE "$MONITOR_BIN" --start >/dev/null 2>"$harness_dir/stderr" &
    MONITOR_PID=$!
    harness_pids+=("$MONITOR_PID")
    wait_for_log "$log" ' rx [of] fan=' 10
    kill "$reader"
    wait "$reader" 2>/dev/null || true
    kill -TERM "$MONITOR_PID"
    wait_for_exit "$MONITOR_PID" "$end_limit"
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
    expect_close_burst_last
    echo "standard error gone: close burst sent, status 0"
    ;;

display-gone | display-killed)
    # The X server ends (SIGTERM) or is killed outright (SIGKILL): the burst goes out on the
    # open port before the process ends, with status 1 for a supervisor to see.
    start_sim "$log" --interval 200
    start_monitor
    press_start
    wait_for_log "$log" ' rx [of] fan=' 10
    server_signal=TERM
    [[ $case_name == display-gone ]] || server_signal=KILL
    kill -"$server_signal" "$XVFB_PID"
    wait_for_exit "$MONITOR_PID" "$end_limit"
    expect_close_burst_last
    [[ $EXIT_STATUS -eq 1 ]] || fail "the monitor exited with status $EXIT_STATUS, not 1"
    grep -q 'the display has gone; 1000 close commands sent' "$harness_dir/monitor.log" ||
        fail "the monitor did not say what it sent"
    echo "the X server ended by SIG$server_signal: close burst sent, status 1"
    ;;

display-gone-closed)
    # No port open yet: nothing is opened for the burst, and the program says so.
    start_sim "$log" --interval 200
    start_monitor
    monitor_window >/dev/null || fail "the monitor window did not appear"
    kill -TERM "$XVFB_PID"
    wait_for_exit "$MONITOR_PID" "$end_limit"
    [[ $EXIT_STATUS -eq 1 ]] || fail "the monitor exited with status $EXIT_STATUS, not 1"
    grep -q 'no port is open, so no close commands were sent' "$harness_dir/monitor.log" ||
        fail "the monitor did not say that it sent nothing"
    ! grep -q ' rx ' "$log" || fail "the controller received $(grep ' rx ' "$log")"
    echo "the display went away before start: nothing sent, status 1"
    ;;

*)
    fail "no ending case $case_name"
    ;;
esac
