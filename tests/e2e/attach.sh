#!/usr/bin/env bash
# The window attached to a rack-monitord started by hand on rack-sim, under an X server of the
# test's own, checked by the window's pixels:
#   states     one table: controller up, controller silent, device gone, service stopped,
#              service back; the bars and the lamp stay, the status label says connected or
#              not, the window stays open throughout, and one line on standard error says the
#              service went;
#   threshold  one table: accepted as an operator (group rack-operator), refused by range (the
#              service's reason in a box, the value back), refused as a watcher (read-only, so
#              nothing is sent), changed elsewhere (rackctl) and shown in both windows;
#   refused    the options that act on a line or write outputs: status 2, one line each;
#   ending     SIGTERM, SIGINT and SIGHUP end it at once with status 0, and so does its close
#              box: nothing from the window reaches the line, and the service's fan commands
#              go on.
#
# attach.sh MONITOR SIM SERVICE RACKCTL CASE
set -euo pipefail
MONITOR_BIN=${1:?the monitor program}
export SIM_BIN=${2:?the rack-sim program}
SERVICE_BIN=${3:?the service program}
RACKCTL=${4:?rackctl}
case_name=${5:?the case}
# shellcheck source=script/lib/harness.sh
source "$(dirname "$0")/../../script/lib/harness.sh"
close_window="$(dirname "$0")/../support/close_window.py"

# Other users reach the socket, and their windows' folders, through the test's folder.
chmod 755 "$harness_dir"
log="$harness_dir/sim.log"
link="$harness_dir/ttyRACK"
service_log="$harness_dir/service.log"
export RACK_MONITOR_RUN_DIR="$harness_dir/run"
socket="$RACK_MONITOR_RUN_DIR/r1/socket"
mkdir -p "$RACK_MONITOR_RUN_DIR/r1"
fail_logs+=("$service_log" "$log")

# start_service [options]: the service on the link with the socket --attach r1 finds.
start_service() {
    "$SERVICE_BIN" --device "$link" --rack r1 --socket "$socket" "$@" >>"$service_log" 2>&1 &
    SERVICE_PID=$!
    harness_pids+=("$SERVICE_PID")
    local waited=0
    until [[ -S $socket ]] && (($(grep -c 'serving the socket' "$service_log") > served)); do
        running "$SERVICE_PID" || fail "the service ended at start"
        sleep 0.05
        ((waited++ < 200)) || fail "the service did not serve its socket"
    done
    served=$(grep -c 'serving the socket' "$service_log")
}
served=0

stop_service() {
    kill -TERM "$SERVICE_PID"
    wait_for_exit "$SERVICE_PID" 10
}

# start_window [command prefix...]: an attached window, "start" pressed; sets MONITOR_PID.
start_window() {
    "$@" "$MONITOR_BIN" --attach r1 --start >"$harness_dir/monitor.log" 2>&1 &
    MONITOR_PID=$!
    harness_pids+=("$MONITOR_PID")
}

# attached_window: the window, once its caption names the rack as the hello does.
attached_window() {
    local window
    window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Brontal rack - r1$' | head -n 1) ||
        fail "no window captioned 'Brontal rack - r1'"
    [[ -n $window ]] || fail "no window captioned 'Brontal rack - r1'"
    echo "$window"
}

# shot WINDOW FILE: a picture of the window.
shot() {
    import -window "$1" "$2"
}

# pixel FILE X Y: the colour there, as RRGGBB.
pixel() {
    convert "$1" -format "%[hex:p{$2,$3}]" info:
}

# area FILE WIDTHxHEIGHT+X+Y: a digest of that part of the picture.
area() {
    convert "$1" -crop "$2" +repage -format '%#' info:
}

status_area=260x20+58+6 # the connected label, right-aligned at 317
edit_area=26x30+281+346 # the threshold edit's text

case $case_name in
states)
    start_xvfb
    start_sim "$log" --link "$link" --interval 200 --start-temp 57 --linger 600000
    # Threshold 0: the fan is on all the time, the lamp red.
    start_service --threshold 0
    start_window
    window=$(attached_window)
    # state|what is done|the label|the lamp (the service's fan: none while no line is open)
    rows=(
        "controller up|nothing|connected|FF0000"
        "controller silent|rack-sim stopped (SIGSTOP) for the watchdog's 3 s|not connected|FF0000"
        "controller back|rack-sim continued|connected|FF0000"
        "device gone|rack-sim ended, its link removed|not connected|FFFFFF"
        "device back|a new rack-sim at the link|connected|FF0000"
        "service stopped|SIGTERM to the service|not connected|FF0000"
        "service back|the service started again|connected|FF0000"
    )
    connected_area="" not_connected_area=""
    for row in "${rows[@]}"; do
        IFS='|' read -r state action label lamp <<<"$row"
        case $state in
        "controller silent") kill -STOP "$SIM_PID" ;;
        "controller back") kill -CONT "$SIM_PID" ;;
        "device gone")
            kill -TERM "$SIM_PID"
            wait_for_exit "$SIM_PID" 10
            ;;
        "device back") start_sim "$log" --link "$link" --interval 200 --start-temp 57 --linger 600000 ;;
        "service stopped") stop_service ;;
        "service back") start_service --threshold 0 ;;
        esac
        # The label shows the same picture as in the states before of the same label, and never
        # the other label's; the lamp shows the service's fan.
        deadline=$(($(date +%s) + 12))
        while :; do
            shot "$window" "$harness_dir/a.png"
            now_area=$(area "$harness_dir/a.png" $status_area)
            if [[ $(pixel "$harness_dir/a.png" 247 356) != "$lamp" ]]; then
                :
            elif [[ $label == connected ]]; then
                [[ -z $connected_area || $now_area == "$connected_area" ]] &&
                    [[ $now_area != "$not_connected_area" ]] && break
            else
                [[ -z $not_connected_area || $now_area == "$not_connected_area" ]] &&
                    [[ -n $connected_area && $now_area != "$connected_area" ]] && break
            fi
            (($(date +%s) < deadline)) || fail "$state: the label did not show '$label' with the lamp $lamp"
            sleep 0.2
        done
        if [[ $label == connected ]]; then connected_area=$now_area; else not_connected_area=$now_area; fi
        running "$MONITOR_PID" || fail "$state: the window ended"
        # The bars hold the last figures, whatever the state; the lamp shows the fan on.
        [[ $(pixel "$harness_dir/a.png" 283 288) == FF0000 ]] || fail "$state: no temperature bar"
        [[ $(pixel "$harness_dir/a.png" 283 100) != FF0000 ]] || fail "$state: the temperature bar is full"
        [[ $(pixel "$harness_dir/a.png" 139 288) == 0000FF ]] || fail "$state: no humidity bar"
        echo "$state ($action): $label, bars and lamp shown"
    done
    grep -q 'service at .* stopped; the rack shows as not connected, trying again every 2 s' \
        "$harness_dir/monitor.log" || fail "no line for the service's going"
    (($(grep -c 'trying again' "$harness_dir/monitor.log") == 1)) ||
        fail "not one line for the service's going"
    ;;

threshold)
    [[ $(id -u) == 0 ]] || { echo "skipped: needs root for setpriv and the group"; exit 77; }
    # Made here only if missing, and then removed here; another run may make it meanwhile.
    if ! getent group rack-operator >/dev/null && groupadd --system rack-operator 2>/dev/null; then
        trap 'groupdel rack-operator 2>/dev/null || true; harness_cleanup' EXIT
    fi
    getent group rack-operator >/dev/null || fail "no group rack-operator"
    operators=$(getent group rack-operator | cut -d: -f3)
    start_xvfb
    start_sim "$log" --link "$link" --interval 200 --start-temp 50 --linger 600000
    start_service --threshold 60
    # Each window with a runtime folder of its own user's.
    for who in operator watcher; do
        mkdir -m 700 "$harness_dir/$who"
    done
    chown 65533:65533 "$harness_dir/operator"
    chown 65534:65534 "$harness_dir/watcher"
    start_window setpriv --reuid=65533 --regid=65533 --groups="$operators" \
        env HOME="$harness_dir/operator" XDG_RUNTIME_DIR="$harness_dir/operator"
    operator_pid=$MONITOR_PID
    operator=$(attached_window)
    mv "$harness_dir/monitor.log" "$harness_dir/operator.log"
    fail_logs+=("$harness_dir/operator.log")
    start_window setpriv --reuid=65534 --regid=65534 --clear-groups \
        env HOME="$harness_dir/watcher" XDG_RUNTIME_DIR="$harness_dir/watcher"
    watcher_pid=$MONITOR_PID
    until (($(xdotool search --onlyvisible --name '^Brontal rack - r1$' | wc -l) == 2)); do
        running "$watcher_pid" || fail "the watcher's window ended"
        sleep 0.1
    done
    watcher=$(xdotool search --onlyvisible --name '^Brontal rack - r1$' | grep -vx "$operator" | head -n 1)
    # Side by side: a picture is taken from the screen, where one would hide the other.
    xdotool windowmove --sync "$operator" 0 0
    xdotool windowmove --sync "$watcher" 520 0

    # unfocus WINDOW: the focus to "start" (a no-op once attached), so that no cursor blinks
    # in the pictures of the edit.
    unfocus() {
        xdotool mousemove --window "$1" 360 20 click 1
    }
    # type_into WINDOW TEXT: replaces the edit's text and presses Enter.
    type_into() {
        timeout 2 xdotool windowfocus --sync "$1" 2>/dev/null || true
        xdotool mousemove --window "$1" 294 361 click 1 key --clearmodifiers ctrl+a
        xdotool type --delay 30 "$2"
        xdotool key Return
        unfocus "$1"
    }
    # edit_shows WINDOW DIGEST: waits for the edit's text to be that picture.
    edit_of() {
        shot "$1" "$harness_dir/e.png"
        area "$harness_dir/e.png" $edit_area
    }
    wait_for_log "$service_log" 'controller up' 10
    unfocus "$operator"
    unfocus "$watcher"
    sleep 0.3

    # who|typed|expected
    rows=(
        "operator|55|accepted"
        "operator|200|refused by range"
        "watcher|33|refused as a watcher"
        "rackctl|45|changed elsewhere"
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r who typed expected <<<"$row"
        shown=$(edit_of "$operator") watched=$(edit_of "$watcher")
        case $who in
        operator) type_into "$operator" "$typed" ;;
        watcher) type_into "$watcher" "$typed" ;;
        rackctl) "$RACKCTL" --socket "$socket" threshold "$typed" >/dev/null ;;
        esac
        case $expected in
        accepted | "changed elsewhere")
            wait_for_log "$service_log" "threshold [0-9]+ → $typed by" 10
            # Both windows follow, the one typed into too.
            deadline=$(($(date +%s) + 10))
            until [[ $(edit_of "$operator") != "$shown" && $(edit_of "$watcher") != "$watched" ]]; do
                (($(date +%s) < deadline)) || fail "$expected: the windows do not show $typed"
                sleep 0.2
            done
            ;;
        "refused by range")
            box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Solvek_p$' | head -n 1) ||
                fail "no box for the threshold $typed"
            # The box's text is the service's reason; the window's own is the service's value.
            press_key_in "$box" Return || true
            deadline=$(($(date +%s) + 10))
            while xdotool search --onlyvisible --name '^Solvek_p$' >/dev/null 2>&1; do
                (($(date +%s) < deadline)) || fail "the box did not close"
                sleep 0.1
            done
            unfocus "$operator"
            until [[ $(edit_of "$operator") == "$shown" ]]; do
                (($(date +%s) < deadline)) || fail "the edit did not go back to the service's value"
                sleep 0.2
            done
            ! grep -qE "→ $typed by" "$service_log" || fail "the service took $typed"
            ;;
        "refused as a watcher")
            sleep 1
            # (The watcher's own edit may show its text scrolled by the click: the operator's is
            # the one to look at.)
            [[ $(edit_of "$operator") == "$shown" ]] || fail "the threshold changed"
            ! grep -qE "→ $typed by" "$service_log" || fail "the service took $typed from a watcher"
            # Read-only: nothing was even sent, so the service refused nothing.
            ! grep -q 'may only watch' "$service_log" || fail "the watcher's window sent a command"
            ;;
        esac
        echo "$who typed $typed: $expected"
    done
    running "$operator_pid" || fail "the operator's window ended"
    running "$watcher_pid" || fail "the watcher's window ended"
    ;;

refused)
    # No display is needed to refuse them.
    for option in "--device $harness_dir/tty" "--metrics-file $harness_dir/m.prom" \
        "--readings-log $harness_dir/r.csv" "--mqtt localhost" "--mqtt-topic racks" \
        "--mqtt-control"; do
        status=0
        # shellcheck disable=SC2086 # the option and its value
        env -u DISPLAY -u WAYLAND_DISPLAY "$MONITOR_BIN" --attach r1 $option >"$harness_dir/out" 2>&1 ||
            status=$?
        [[ $status == 2 ]] || fail "$option: status $status"
        (($(wc -l <"$harness_dir/out") == 1)) || fail "$option: $(cat "$harness_dir/out")"
        grep -qE "^Solvek_p: ${option%% *} is refused when attached: the service that keeps the line does that$" \
            "$harness_dir/out" || fail "$option: $(cat "$harness_dir/out")"
        [[ ! -e $harness_dir/m.prom && ! -e $harness_dir/r.csv ]] || fail "$option: a file was made"
    done
    status=0
    "$MONITOR_BIN" --attach r1 --socket "$socket" >"$harness_dir/out" 2>&1 || status=$?
    [[ $status == 2 ]] || fail "--attach with --socket: status $status"
    status=0
    "$MONITOR_BIN" --attach ../r1 >"$harness_dir/out" 2>&1 || status=$?
    [[ $status == 2 ]] || fail "--attach ../r1: status $status"
    echo "refused with status 2 and one line each"
    ;;

ending)
    start_xvfb
    start_sim "$log" --link "$link" --interval 200 --start-temp 50 --linger 600000 --epoch \
        --log-commands
    start_service --threshold 0
    wait_for_log "$log" ' rx o' 10
    began=$(now)
    for how in TERM INT HUP close-box; do
        start_window
        window=$(attached_window)
        asked=$(now)
        if [[ $how == close-box ]]; then
            python3 "$close_window" "$window"
        else
            kill -"$how" "$MONITOR_PID"
        fi
        wait_for_exit "$MONITOR_PID" 10
        [[ $EXIT_STATUS == 0 ]] || fail "$how: status $EXIT_STATUS"
        # A bound against a hang, not a figure: a build with the leak checker scans its memory
        # at the exit, which on two loaded cores took just over a second.
        took=$(seconds_between "$asked" "$EXITED_AT")
        within "$took" 0 5 || fail "$how took $took s"
        echo "$how: status 0 after $took s"
    done
    ended=$(now)
    # Nothing but the service's own commands on the line: no close burst, no start command
    # after the service's first, and fan commands all along.
    ! grep -q ' rx z' "$log" || fail "a close command reached the line"
    (($(grep -c ' rx a$' "$log") == 1)) || fail "a start command came again: $(grep -c ' rx a$' "$log")"
    gap=$(awk -v a="$began" -v b="$ended" '/ rx [of]( |$)/ && $1 > a && $1 < b {
            if (last != "" && $1 - last > max) max = $1 - last; last = $1 }
        END { printf "%.3f", max }' "$log")
    within "$gap" 0 1 || fail "a gap of $gap s between the service's fan commands"
    running "$SERVICE_PID" || fail "the service ended"
    echo "nothing from the windows on the line; the largest gap between fan commands ${gap} s"
    ;;

*)
    fail "unknown case $case_name"
    ;;
esac
