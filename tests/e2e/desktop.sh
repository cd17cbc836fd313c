#!/usr/bin/env bash
# The monitor on the operator's desktop, under an X server of its own, with a session bus of
# its own and a notification service there that records every Notify call:
#   notify         --tray --notify: the icon red and one notification when the fan switches
#                  on (the all-clear replaces it, and the fan cycling within the minute adds
#                  none), one when the controller falls silent, out before the monitor has
#                  closed, which it says;
#   alert-limit    a fan switching at every report, with the alert interval shortened: the
#                  alerts come that far apart, all in one notification;
#   no-notify      without --notify no message goes to the notification service, and no
#                  Notify call is made (the toolkit's own accessibility check may use the bus);
#   no-service     --notify on a bus without a notification service: one line on standard
#                  error, and the monitor goes on;
#   tray           --tray with a real tray (trayer): the icon grey before the controller
#                  speaks, white with the fan off, red with it on;
#   tray-menu      the icon's menu opens the history window and the about box, and Quit
#                  ends the monitor with its close burst;
#   no-tray-host   --tray without a tray: one line on standard error, and the monitor goes on;
#   tray-attached  --tray on a window attached to a service (the fifth argument): the icon
#                  white, then red with the fan on, grey once the service has gone; the close
#                  box hides the window, and the tray's end gives it back.
#
# desktop.sh MONITOR SIM RECORDER CASE [SERVICE]
set -euo pipefail
MONITOR_BIN=${1:?the monitor program}
SIM_BIN=${2:?the rack-sim program}
RECORDER_BIN=${3:?the notification recorder}
case_name=${4:?the case}
SERVICE_BIN=${5:-}
source "$(dirname "$0")/../../script/lib/harness.sh"

sim_log="$harness_dir/sim.log"
notices="$harness_dir/notifications.log"
fail_logs+=("$sim_log" "$notices")

# A session bus of the test's own, with no service of the machine's; DBUS_SESSION_BUS_ADDRESS
# names it from now on.
start_bus() {
    local address_file="$harness_dir/bus-address"
    dbus-daemon --config-file="$(dirname "$0")/../support/session-bus.conf" --nofork \
        --print-address=1 --address="unix:path=$harness_dir/bus" >"$address_file" \
        2>"$harness_dir/bus.log" &
    harness_pids+=($!)
    local waited=0
    until [[ -s $address_file ]]; do
        sleep 0.02
        ((waited++ < 250)) || fail "dbus-daemon did not start: $(cat "$harness_dir/bus.log")"
    done
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$address_file")
    export DBUS_SESSION_BUS_ADDRESS
}

start_recorder() {
    "$RECORDER_BIN" >"$notices" 2>&1 &
    harness_pids+=($!)
    wait_for_log "$notices" '^ready$' 10
}

# Records every message on the bus from now on.
watch_bus() {
    dbus-monitor >"$harness_dir/bus-traffic.log" 2>&1 &
    harness_pids+=($!)
    wait_for_log "$harness_dir/bus-traffic.log" 'member=NameAcquired' 10
}

# The messages seen so far that went to the notification service.
calls_to_notifications() {
    grep -c 'destination=org.freedesktop.Notifications' "$harness_dir/bus-traffic.log" || true
}

# notices_about TEXT: the recorded calls whose summary ends with TEXT.
notices_about() {
    grep -E "summary=Rack desk1: $1"$'\t' "$notices" || true
}

field() {
    grep -oE "(^|"$'\t'")$1=[^"$'\t'"]*" <<<"$2" | head -n 1 | cut -d= -f2-
}

# A real XEmbed tray across the top of the screen; sets TRAY_PID.
start_tray() {
    trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel \
        --height 24 --SetDockType true >"$harness_dir/trayer.log" 2>&1 &
    TRAY_PID=$!
    harness_pids+=("$TRAY_PID")
    timeout 10 xdotool search --sync --classname '^trayer$' >/dev/null ||
        fail "trayer did not start: $(cat "$harness_dir/trayer.log")"
}

# The monitor's icon, once the tray has taken it in: a small window of the program's.
tray_icon() {
    local window
    for _ in $(seq 1 200); do
        window=$(xwininfo -root -tree | awk '
            /"Solvek_p": \("Solvek_p" "Solvek_p"\)/ {
                split($0, parts, /\)[ ]+/); split(parts[2], size, /[x+]/)
                if (size[1] <= 64 && size[2] <= 64) { print $1; exit }
            }')
        if [[ -n $window ]]; then
            echo "$window"
            return 0
        fi
        sleep 0.05
    done
    fail "the tray icon did not appear: $(xwininfo -root -tree | grep -i solvek)"
}

# icon_colours WINDOW: "red grey white" pixel counts of the icon as the X server shows it (the
# figure's own grey is neutral; the tray's background and its blend with the outline are not).
icon_colours() {
    import -window "$1" "$harness_dir/icon.png" 2>/dev/null || true
    convert "$harness_dir/icon.png" -depth 8 txt:- 2>/dev/null | awk -F'[(),]' '
        NR > 1 {
            r = $3; g = $4; b = $5
            if (r > 200 && g < 80 && b < 80) red++
            else if (r > 235 && g > 235 && b > 235) white++
            else if (r >= 130 && r <= 175 && (r - g) ^ 2 <= 4 && (g - b) ^ 2 <= 4) grey++
        }
        END { printf "%d %d %d\n", red, grey, white }'
}

# wait_for_icon WINDOW STATE SECONDS: waits until the icon is mostly red, grey or white (the
# white figure's outline blends into some grey, the grey one's into none of the white).
wait_for_icon() {
    local window=$1 state=$2 deadline=$(($(date +%s) + $3)) red grey white
    while :; do
        read -r red grey white < <(icon_colours "$window")
        case $state in
        red) ((red >= 25)) && return 0 ;;
        grey) ((grey >= 15 && red == 0 && white < 10)) && return 0 ;;
        white) ((white >= 25 && red == 0 && white > 3 * grey)) && return 0 ;;
        esac
        (($(date +%s) < deadline)) || fail "the icon is not $state: red $red, grey $grey, white $white"
        sleep 0.1
    done
}

# open_menu_item N: opens the icon's menu and takes its N-th entry (-1: the last).
open_menu_item() {
    local icon
    icon=$(tray_icon)
    xdotool mousemove --window "$icon" 11 11 click 3
    sleep 0.5
    if (($1 < 0)); then
        xdotool key Up Return
    else
        local keys=()
        for _ in $(seq 1 "$1"); do keys+=(Down); done
        xdotool key "${keys[@]}" Return
    fi
}

start_xvfb
case $case_name in
notify)
    start_bus
    watch_bus
    start_recorder
    start_tray
    start_sim "$sim_log" --start-temp 58 --interval 200 --seed 5
    start_monitor "$SIM_DEVICE" --start --tray --notify --rack desk1
    wait_for_log "$notices" 'summary=Rack desk1: the fan is on' 15
    wait_for_icon "$(tray_icon)" red 10
    fan_on=$(notices_about 'the fan is on')
    [[ $(field urgency "$fan_on") == 1 ]] || fail "the fan's notice is not of normal urgency: $fan_on"
    [[ $(field body "$fan_on") == *"threshold is 60 °C"* ]] || fail "the fan's notice: $fan_on"
    (($(calls_to_notifications) > 0)) || fail "the bus shows no call to the notification service"
    # The rack cools: the all-clear takes the alert's place.
    wait_for_log "$notices" 'summary=Rack desk1: cooled down' 15
    cooled=$(notices_about 'cooled down' | head -n 1)
    [[ $(field replaces "$cooled") == $(field id "$fan_on") ]] ||
        fail "the all-clear did not replace the alert: $cooled"
    # The fan switches on again within the minute: that alert waits, and never comes here.
    wait_for_count "$sim_log" 'rx o fan=on' 2 15
    kill -USR1 "$SIM_PID"
    wait_for_exit "$MONITOR_PID" 15
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
    silent=$(notices_about 'the controller stopped answering')
    [[ $(wc -l <<<"$silent") -eq 1 && -n $silent ]] ||
        fail "not one notice of the controller's silence: $silent"
    [[ $(field urgency "$silent") == 2 ]] || fail "the silence is not critical: $silent"
    [[ $(field body "$silent") == *"the monitor has closed"* ]] || fail "the silence: $silent"
    [[ $(notices_about 'the fan is on' | wc -l) -eq 1 ]] ||
        fail "the fan's alert came more than once in the minute: $(cat "$notices")"
    ;;
alert-limit)
    start_bus
    start_recorder
    # Every temperature report switches the fan; an alert may come every 1.5 s.
    start_sim "$sim_log" --switch-at 60 --interval 150 --seed 2
    RACK_ALERT_INTERVAL_MS=1500 start_monitor "$SIM_DEVICE" --start --notify --rack desk1
    wait_for_count "$notices" 'summary=Rack desk1: the fan is on' 3 20
    alerts=$(notices_about 'the fan is on')
    switches=$(grep -c 'rx o fan=on' "$sim_log")
    (($(wc -l <<<"$alerts") < switches)) || fail "an alert for each of $switches switches"
    previous=
    while read -r line; do
        at=$(field at "$line")
        if [[ -n $previous ]]; then
            ((at - previous >= 1450)) || fail "two alerts $((at - previous)) ms apart: $alerts"
        fi
        previous=$at
    done <<<"$alerts"
    ids=$(grep -oE $'\tid=[0-9]+' <<<"$(grep 'summary=Rack desk1: \(the fan is on\|cooled down\)' "$notices")" | sort -u)
    [[ $(wc -l <<<"$ids") -eq 1 ]] || fail "the fan's notices are not one notification: $ids"
    kill -USR1 "$SIM_PID"
    wait_for_exit "$MONITOR_PID" 15
    ;;
no-notify)
    start_bus
    watch_bus
    start_recorder
    start_sim "$sim_log" --start-temp 58 --interval 200 --seed 5
    start_monitor "$SIM_DEVICE" --start --rack desk1
    wait_for_log "$sim_log" 'rx o fan=on' 15
    kill -USR1 "$SIM_PID"
    wait_for_exit "$MONITOR_PID" 15
    [[ $(grep -vc '^ready$' "$notices") -eq 0 ]] || fail "Notify calls without --notify"
    (($(calls_to_notifications) == 0)) ||
        fail "messages to the notification service without --notify"
    ;;
no-service)
    start_bus
    start_sim "$sim_log" --start-temp 58 --interval 200 --seed 5
    start_monitor "$SIM_DEVICE" --start --notify --rack desk1
    wait_for_count "$sim_log" 'rx o fan=on' 2 15
    running "$MONITOR_PID" || fail "the monitor ended"
    [[ $(grep -c 'no desktop notifications' "$harness_dir/monitor.log") -eq 1 ]] ||
        fail "not one line about the missing service"
    kill -USR1 "$SIM_PID"
    wait_for_exit "$MONITOR_PID" 15
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
    [[ $(grep -c 'no desktop notifications' "$harness_dir/monitor.log") -eq 1 ]] ||
        fail "more than one line about the missing service"
    ;;
tray)
    start_bus
    start_tray
    start_sim "$sim_log" --start-temp 54 --heat-rate 2 --interval 200 --seed 5
    start_monitor "$SIM_DEVICE" --tray --rack desk1
    icon=$(tray_icon)
    # Nothing has come from the controller yet: grey dashes, smaller than two figures.
    wait_for_icon "$icon" grey 10
    import -window "$icon" "$harness_dir/grey.png"
    press_start
    wait_for_log "$sim_log" ' tx ' 10
    wait_for_icon "$icon" white 10
    wait_for_log "$sim_log" 'rx o fan=on' 15
    wait_for_icon "$icon" red 10
    if [[ -n ${DESKTOP_SHOTS:-} ]]; then
        cp "$harness_dir/grey.png" "$DESKTOP_SHOTS/tray-silent.png"
        import -window "$icon" "$DESKTOP_SHOTS/tray-fan-on.png"
    fi
    kill -USR1 "$SIM_PID"
    wait_for_exit "$MONITOR_PID" 15
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
    ;;
tray-menu)
    start_bus
    start_tray
    start_sim "$sim_log" --start-temp 50 --interval 200 --seed 5
    start_monitor "$SIM_DEVICE" --tray --start --rack desk1
    wait_for_log "$sim_log" ' rx a$' 10
    open_menu_item 2
    timeout 10 xdotool search --sync --onlyvisible --name '^History - Brontal rack - desk1$' \
        >/dev/null || fail "History… did not open the history window"
    open_menu_item 3
    timeout 10 xdotool search --sync --onlyvisible --name '^درباره ما$' >/dev/null ||
        fail "About… did not open the about box"
    open_menu_item -1
    wait_for_exit "$MONITOR_PID" 15
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
    wait_for_log "$sim_log" ' rx z count=1000 ' 10
    ;;
no-tray-host)
    start_bus
    start_sim "$sim_log" --start-temp 58 --interval 200 --seed 5
    start_monitor "$SIM_DEVICE" --tray --start --rack desk1
    wait_for_log "$sim_log" 'rx o fan=on' 15
    [[ $(grep -c 'has no system tray' "$harness_dir/monitor.log") -eq 1 ]] ||
        fail "not one line about the missing tray"
    kill -USR1 "$SIM_PID"
    wait_for_exit "$MONITOR_PID" 15
    [[ $EXIT_STATUS -eq 0 ]] || fail "the monitor exited with status $EXIT_STATUS"
    ;;
tray-attached)
    [[ -n $SERVICE_BIN ]] || fail "tray-attached needs the service program"
    start_bus
    start_tray
    start_sim "$sim_log" --start-temp 54 --heat-rate 2 --interval 200 --seed 5
    service_log="$harness_dir/service.log"
    fail_logs+=("$service_log")
    "$SERVICE_BIN" --device "$SIM_DEVICE" --rack desk1 --socket "$harness_dir/socket" \
        >"$service_log" 2>&1 &
    service_pid=$!
    harness_pids+=("$service_pid")
    wait_for_log "$service_log" 'serving the socket' 10
    start_monitor "" --socket "$harness_dir/socket" --tray --start
    icon=$(tray_icon)
    wait_for_icon "$icon" white 10
    wait_for_log "$sim_log" 'rx o fan=on' 15
    wait_for_icon "$icon" red 10
    # The service goes: the window shows the rack as not connected, and so does the icon.
    kill -TERM "$service_pid"
    wait_for_exit "$service_pid" 10
    wait_for_icon "$icon" grey 10
    # The close box hides the window in the tray; the tray's end gives it back.
    window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Brontal rack' | head -n 1) ||
        fail "no attached window"
    python3 "$(dirname "$0")/../support/close_window.py" "$window"
    deadline=$(($(date +%s) + 5))
    while xdotool search --onlyvisible --name '^Brontal rack' >/dev/null; do
        (($(date +%s) < deadline)) || fail "the close box did not hide the attached window"
        sleep 0.1
    done
    kill "$TRAY_PID"
    timeout 10 xdotool search --sync --onlyvisible --name '^Brontal rack' >/dev/null ||
        fail "the window stayed hidden once the tray had gone"
    kill -TERM "$MONITOR_PID"
    wait_for_exit "$MONITOR_PID" 10
    [[ $EXIT_STATUS -eq 0 ]] || fail "the attached window exited with status $EXIT_STATUS"
    ;;
*)
    fail "no such case: $case_name"
    ;;
esac
echo "PASS: desktop $case_name"
