#!/usr/bin/env bash
# The real monitor under faults of its controller or its port, each bounded in time:
# nothing crashes, nothing hangs, and what could be delivered is not lost.
#
# faults.sh MONITOR SIM CASE, CASE one of: vanish, noise, missing-device, hung-controller,
# device-held, invalid-threshold.
set -euo pipefail
MONITOR_BIN=${1:?the monitor program}
SIM_BIN=${2:?the rack-sim program}
case_name=${3:?fault case}
source "$(dirname "$0")/../../script/lib/harness.sh"

log="$harness_dir/sim.log"
start_xvfb

# The monitor must end by itself, with status 0, LOW to HIGH seconds after the moment given.
expect_own_exit() {
    local since=$1 low=$2 high=$3
    wait_for_exit "$MONITOR_PID" 20
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
    local took
    took=$(seconds_between "$since" "$EXITED_AT")
    within "$took" "$low" "$high" || fail "the monitor ended ${took}s after the fault (expected $low to $high)"
    echo "the monitor ended by itself ${took}s after the fault"
}

sim_seconds_of() { # the simulator's time stamp of the first line matching a pattern
    awk -v pattern="$1" '$0 ~ pattern { print $1; exit }' "$log"
}

case $case_name in
vanish)
    # The controller's side of the line closes mid-run: the watchdog ends the program.
    start_sim "$log" --vanish-after 2
    start_monitor
    press_start
    wait_for_log "$log" ' vanished$' 10
    expect_own_exit "$(now)" 2.4 6
    # One line says which device went away.
    gone=$(grep -c "^Solvek_p: COM1 ($SIM_DEVICE) has gone away" "$harness_dir/monitor.log" || true)
    [[ $gone -eq 1 ]] || fail "$gone lines on the device going away"
    ;;

noise)
    # Noise at the full line rate for a second and a half, then ordinary reports: no crash,
    # no growth in memory, and a clean report is applied (the fan goes off at 30). A report
    # gathered in one poll with the last of the noise is lost with it, so the first or the
    # next temperature report switches the fan.
    start_sim "$log" --noise 1.5 --start-temp 30
    start_monitor
    monitor_window >/dev/null
    sleep 0.5
    before=$(resident_kib "$MONITOR_PID")
    press_start
    wait_for_log "$log" ' rx a$' 10
    peak=$before
    for _ in $(seq 1 30); do
        running "$MONITOR_PID" || fail "the monitor ended during the noise"
        current=$(resident_kib "$MONITOR_PID")
        ((current > peak)) && peak=$current
        sleep 0.05
    done
    wait_for_log "$log" ' rx f fan=off' 10
    a_at=$(sim_seconds_of ' rx a$')
    off_at=$(sim_seconds_of ' rx f fan=off')
    within "$(seconds_between "$a_at" "$off_at")" 1.5 2.8 ||
        fail "the fan command followed the noise after $(seconds_between "$a_at" "$off_at")s"
    growth=$(((peak - before) / 1024))
    ((growth <= 8)) || fail "memory grew by ${growth} MiB during the noise"
    echo "resident before ${before} KiB, peak during the noise ${peak} KiB"
    kill -USR1 "$SIM_PID"
    expect_own_exit "$(now)" 2.4 6
    ;;

missing-device)
    # No device behind COM1: every open attempt's box is answered Abort. The watchdog still
    # ends the program, and the close burst does not sit behind a box per command.
    start_monitor "$harness_dir/missing/tty"
    started=$(now)
    press_start
    answer_boxes Warning alt+a 20
    expect_own_exit "$started" 2.8 9
    ((BOXES_ANSWERED >= 2 && BOXES_ANSWERED <= 30)) || fail "$BOXES_ANSWERED boxes"
    echo "$BOXES_ANSWERED open-error boxes answered Abort"
    ;;

hung-controller)
    # The controller stops reading and reporting: fan commands and the close burst return
    # within their write deadlines and the program ends.
    start_sim "$log" --stop-reading-after 2
    start_monitor
    press_start
    wait_for_log "$log" ' hung: ' 10
    expect_own_exit "$(now)" 2.4 6
    ;;

device-held)
    # Someone else holds the device: the open fails cleanly, nothing reaches the controller,
    # and the program ends by its watchdog.
    start_sim "$log"
    (flock --exclusive --nonblock 9 && exec sleep 60) 9<>"$SIM_DEVICE" </dev/null >/dev/null 2>&1 &
    harness_pids+=($!)
    sleep 0.2
    start_monitor
    started=$(now)
    press_start
    answer_boxes Warning alt+a 20
    expect_own_exit "$started" 2.8 9
    ((BOXES_ANSWERED >= 1)) || fail "no open-error box"
    sleep 0.3
    ! grep -qE ' rx ' "$log" || fail "bytes reached the held device: $(grep ' rx ' "$log" | head -3)"
    # One line says why, and that a service holding the device is watched instead.
    held="Solvek_p: cannot open COM1 ($SIM_DEVICE): busy: another program holds the device; if rack-monitord runs on it, watch its rack with Solvek_p --attach (rackctl status names it)"
    said=$(grep -cxF "$held" "$harness_dir/monitor.log" || true)
    [[ $said -eq 1 ]] || fail "$said lines on the held device: $(head -3 "$harness_dir/monitor.log")"
    echo "$BOXES_ANSWERED open-error boxes; nothing written to the held device"
    ;;

invalid-threshold)
    # "abc" typed as the threshold during monitoring: one report box, which stays the only one
    # while polling goes on and further temperature readings fail; after it is closed, a valid
    # threshold typed takes effect.
    start_sim "$log" --start-temp 40 --presence-every 0 --interval 500
    start_monitor
    press_start
    wait_for_log "$log" ' rx f fan=off' 10
    window=$(monitor_window)
    set_threshold() {
        xdotool mousemove --window "$window" 294 361 click 1
        xdotool key ctrl+a type "$1"
    }
    report_boxes() { xdotool search --onlyvisible --name '^Solvek_p$' 2>/dev/null | wc -l; }
    set_threshold abc
    deadline=$(($(date +%s) + 10))
    until (($(report_boxes) >= 1)); do
        (($(date +%s) < deadline)) || fail "no exception report"
        sleep 0.1
    done
    reports_before=$(grep -c ' temperature=' "$log")
    sleep 3
    (($(grep -c ' temperature=' "$log") >= reports_before + 2)) || fail "polling stopped under the report"
    (($(report_boxes) == 1)) || fail "$(report_boxes) report boxes open at once"
    # Close it, then type the new threshold before the next one.
    deadline=$(($(date +%s) + 20))
    until grep -qE ' rx o fan=on' "$log"; do
        (($(date +%s) < deadline)) || fail "the valid threshold did not take effect"
        for box in $(xdotool search --onlyvisible --name '^Solvek_p$' 2>/dev/null); do
            press_key_in "$box" Return || true
        done
        set_threshold 20
        sleep 1.5
    done
    running "$MONITOR_PID" || fail "the monitor ended"
    silenced=$(now)
    kill -USR1 "$SIM_PID"
    answer_boxes Solvek_p Return 10
    expect_own_exit "$silenced" 2.0 6
    ;;

*)
    fail "no fault case $case_name"
    ;;
esac
