#!/usr/bin/env bash
# The real monitor publishing to Debian's mosquitto (a plain process on 127.0.0.1 with a
# configuration of the test's own, ended by the test), against rack-sim, read back with
# mosquitto_sub.
#
# mqtt.sh MONITOR SIM CASE, CASE one of:
#   values          discovery configurations, values that follow the simulator, the fan at the
#                   threshold crossings, offline after the simulator falls silent
#   term            SIGTERM: the close burst, then offline, status 0
#   kill            SIGKILL: the broker publishes the last will
#   flood           a 50 MB and a 200 MB message on homeassistant/status: the fan commands go on
#                   (no gap over 1 s), the memory stays, the connection stays
#   broker-restart  the broker killed and started again: the fan goes on switching meanwhile,
#                   the monitor reconnects and values flow again
#   tls-password    mqtts:// with a CA and certificate made here, a user and a password file;
#                   a wrong password refused with one line while monitoring goes on
#   service         rack-monitord (the fourth argument) with the broker in its configuration
#                   file: values, the controller down and up again, offline after SIGTERM; a
#                   threshold published on .../threshold/set without mqtt-control is ignored
#   control-window  the window with --mqtt-control: the table of threshold commands below, the
#                   fan at the next report, the metrics file
#   control-service rack-monitord (the fourth argument) with mqtt-control = true in its file:
#                   the same table, and also rackctl (the fifth argument) on its socket and the
#                   service's log naming MQTT
#   forget          --mqtt-forget of rack-monitord (the fourth argument) refused while the
#                   service answers on its socket, then, once it has ended, nothing of the rack
#                   left retained on the broker; the same for the window with no display at
#                   all, and status 1 with one line when the broker cannot be reached
set -euo pipefail
MONITOR_BIN=${1:?the monitor program}
SIM_BIN=${2:?the rack-sim program}
case_name=${3:?mqtt case}
source "$(dirname "$0")/../../script/lib/harness.sh"

mosquitto_bin=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[[ -x $mosquitto_bin ]] || fail "mosquitto is not installed"
log="$harness_dir/sim.log"
root=rack-monitor/e2e
broker_port=$(free_port)
broker_host=127.0.0.1
sub_options=()

# start_broker [config lines...]: mosquitto on broker_port with the lines given (anonymous
# when none), as root without dropping its rights, keeping nothing across restarts.
start_broker() {
    local config="$harness_dir/mosquitto.conf"
    if (($# > 0)); then
        printf '%s\n' "$@" >"$config"
    else
        printf '%s\n' "listener $broker_port 127.0.0.1" "allow_anonymous true" >"$config"
    fi
    printf '%s\n' "user root" "persistence false" "log_dest stderr" >>"$config"
    "$mosquitto_bin" -c "$config" >>"$harness_dir/broker.log" 2>&1 &
    BROKER_PID=$!
    harness_pids+=("$BROKER_PID")
    local waited=0
    until (exec 3<>"/dev/tcp/127.0.0.1/$broker_port") 2>/dev/null; do
        sleep 0.05
        ((waited++ < 200)) || fail "mosquitto did not start: $(tail -5 "$harness_dir/broker.log")"
    done
}

# retained TOPIC: what the broker holds for it (nothing when it holds nothing).
retained() {
    mosquitto_sub -h "$broker_host" -p "$broker_port" "${sub_options[@]}" -t "$1" -C 1 -W 2 \
        --retained-only 2>/dev/null || true
}

# wait_retained TOPIC VALUE SECONDS
wait_retained() {
    local deadline=$(($(date +%s) + $3)) seen
    until seen=$(retained "$1") && [[ $seen == "$2" ]]; do
        (($(date +%s) < deadline)) || fail "$1 did not become '$2' (last: '${seen}')"
        sleep 0.3
    done
}

# watch TOPIC FILE: every message on the topic from now on, each line "time payload".
watch() {
    mosquitto_sub -h "$broker_host" -p "$broker_port" "${sub_options[@]}" -t "$1" \
        -F '%U %p' >"$2" 2>/dev/null &
    harness_pids+=($!)
}

# expect_recent_temperature [VALUE]: VALUE (by default the temperature retained) is one the
# simulator sent in the last few seconds (a figure that only moves goes out at most every 10 s).
expect_recent_temperature() {
    local seen recent latest
    seen=${1-$(retained "$root/temperature")}
    [[ -n $seen ]] || fail "no temperature on the broker"
    latest=$(awk '{ t = $1 } END { print t }' "$log")
    recent=$(awk -v now="$latest" '/ tx [0-9]+ temperature=/ && $1 >= now - 12 {
        split($4, kv, "="); print kv[2] }' "$log")
    grep -qx "$seen" <<<"$recent" || fail "the broker has $seen, the simulator sent: $(echo $recent)"
}

# The rack stays at 50 °C whatever the fan does, so the threshold alone decides it.
steady_sim() {
    start_sim "$log" --start-temp 50 --heat-rate 0 --cool-rate 0 --interval 300 \
        --presence-every 0 --epoch
}

metrics_threshold() {
    awk '$1 == "rackmon_fan_threshold_celsius" || index($1, "rackmon_fan_threshold_celsius{") == 1 {
        print $2 }' "$harness_dir/rack.prom" 2>/dev/null
}

# held_for RACK: every topic the broker holds retained for RACK, under its root and among the
# discovery configurations, one "topic payload" a line.
held_for() {
    mosquitto_sub -h "$broker_host" -p "$broker_port" -t "rack-monitor/$1/#" \
        -t "homeassistant/+/$1/+/config" -v -W 2 --retained-only 2>/dev/null || true
}

# fan_after TIME LETTER SECONDS: the simulator receives the fan command LETTER (o or f) after
# TIME, within SECONDS.
fan_after() {
    local deadline=$(($(date +%s) + $3))
    until awk -v t="$1" -v c="$2" '$1 > t && $0 ~ (" rx " c "( |$)") { found = 1 }
        END { exit !found }' "$log"; do
        (($(date +%s) < deadline)) || fail "no fan command '$2' after $1"
        sleep 0.1
    done
}

# command_table LOG [CHECK]: a subscriber playing Home Assistant sets the threshold on
# .../threshold/set, row by row; CHECK VALUE, when given, says the program shows VALUE as its
# threshold (rackctl for the service). The threshold starts at 60, with the fan off at 50 °C.
command_table() {
    local program_log=$1 check=${2:-} row payload retain expect before warnings set_at
    local -a pub
    watch "$root/threshold" "$harness_dir/threshold"
    wait_retained "$root/threshold" 60 15
    fan_after 0 f 10
    # payload|retained|expected: a threshold it takes, "refused" (a warning, the threshold
    # published again) or "ignored" (a warning, nothing published).
    local rows=(
        '40|no|40'
        '70.0|no|70'
        '150|no|refused'
        '-5|no|refused'
        'warm|no|refused'
        '|no|refused'
        "$(printf '9%.0s' {1..5000})|no|refused"
        '30|yes|ignored'
        '45.00|no|45'
    )
    local current=60
    for row in "${rows[@]}"; do
        IFS='|' read -r payload retain expect <<<"$row"
        pub=(mosquitto_pub -h 127.0.0.1 -p "$broker_port" -q 1 -t "$root/threshold/set")
        [[ $retain == yes ]] && pub+=(-r)
        if [[ -z $payload ]]; then pub+=(-n); else pub+=(-m "$payload"); fi
        before=$(wc -l <"$harness_dir/threshold")
        warnings=$(grep -c 'MQTT: ignored' "$program_log" || true)
        set_at=$(now)
        "${pub[@]}" || fail "mosquitto_pub failed"
        case $expect in
        refused | ignored)
            wait_for_count "$program_log" 'MQTT: ignored' $((warnings + 1)) 3
            sleep 1.5
            (($(grep -c 'MQTT: ignored' "$program_log") == warnings + 1)) ||
                fail "'${payload:0:20}': more than one warning"
            if [[ $expect == refused ]]; then
                (($(wc -l <"$harness_dir/threshold") > before)) ||
                    fail "'${payload:0:20}': the threshold was not published again"
            else
                (($(wc -l <"$harness_dir/threshold") == before)) ||
                    fail "'${payload:0:20}': the threshold was published"
                # Retained no more, so that later rows do not see it replayed.
                mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t "$root/threshold/set" -r -n
            fi
            [[ $(retained "$root/threshold") == "$current" ]] ||
                fail "'${payload:0:20}': the threshold is $(retained "$root/threshold"), not $current"
            ;;
        *)
            wait_retained "$root/threshold" "$expect" 3
            # The fan follows at the next report: on below 50, off above.
            if ((expect <= 50)); then fan_after "$set_at" o 3; else fan_after "$set_at" f 3; fi
            local deadline=$(($(date +%s) + 5))
            until [[ $(metrics_threshold) == "$expect" ]]; do
                (($(date +%s) < deadline)) || fail "the metrics file's threshold is $(metrics_threshold)"
                sleep 0.1
            done
            [[ -z $check ]] || "$check" "$expect"
            current=$expect
            ;;
        esac
        echo "threshold/set '${payload:0:20}'$([[ $retain == yes ]] && echo ' retained'): $expect"
    done
}

start_xvfb
case $case_name in
values)
    start_broker
    watch "$root/fan" "$harness_dir/fan"
    watch "$root/availability" "$harness_dir/availability"
    # Far enough below the threshold that the fan goes on more than 10 s after its first
    # decision, so that it goes out at once.
    start_sim "$log" --start-temp 45 --interval 300 --presence-every 0 --epoch
    start_monitor "$SIM_DEVICE" --start --mqtt "mqtt://127.0.0.1:$broker_port" --rack e2e
    wait_retained "$root/availability" online 15
    wait_retained "$root/controller" ON 15

    # Five discovery configurations, retained, that make one device.
    configs=$(mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t 'homeassistant/+/e2e/+/config' \
        -v -C 5 -W 5 --retained-only) || fail "fewer than five discovery configurations"
    config_of() { awk -v t="homeassistant/$1/config" '$1 == t { sub(/^[^ ]+ /, ""); print }' \
        <<<"$configs"; }
    for entity in sensor/e2e/temperature sensor/e2e/humidity binary_sensor/e2e/fan \
        sensor/e2e/threshold binary_sensor/e2e/controller; do
        payload=$(config_of "$entity")
        [[ -n $payload ]] || fail "no configuration for $entity"
        object=${entity##*/}
        jq -e --arg state "$root/$object" --arg availability "$root/availability" \
            --arg version "$(cat "$(dirname "$0")/../../VERSION")" '
            (.unique_id | test("e2e")) and .state_topic == $state
            and .availability[0].topic == $availability
            and (.device.identifiers | length) > 0 and .device.sw_version == $version
            and .origin.name == "Rack Monitor" and .origin.sw_version == $version
            and (.origin.support_url | test("^https://"))' \
            <<<"$payload" >/dev/null || fail "the configuration of $entity: $payload"
    done
    # A measurement keeps statistics, a setting none; the controller's link is a diagnostic.
    [[ $(jq -r '[.device_class, .unit_of_measurement, .state_class] | join(" ")' \
        <<<"$(config_of sensor/e2e/temperature)") == "temperature °C measurement" ]] ||
        fail "the temperature sensor's configuration"
    [[ $(jq -r '[.device_class, .unit_of_measurement, .state_class // "none"] | join(" ")' \
        <<<"$(config_of sensor/e2e/threshold)") == "temperature °C none" ]] ||
        fail "the threshold's configuration: $(config_of sensor/e2e/threshold)"
    [[ $(jq -r '.entity_category' <<<"$(config_of binary_sensor/e2e/controller)") == \
        diagnostic ]] || fail "the controller's configuration: $(config_of binary_sensor/e2e/controller)"

    # The values follow the simulator.
    for _ in 1 2 3; do
        expect_recent_temperature
        sleep 1
    done
    humidity=$(retained "$root/humidity")
    [[ $humidity =~ ^[0-9]+$ ]] && ((humidity <= 99)) || fail "humidity '$humidity'"
    jq -e '.controller == "ON" and (.temperature | type) == "number" and .threshold == 60
        and (.time | test("^[0-9-]+T[0-9:.]+Z$"))' <<<"$(retained "$root/state")" >/dev/null ||
        fail "the state object: $(retained "$root/state")"

    # The rack warms to the threshold 60: the fan goes on, and off again as it cools.
    deadline=$(($(date +%s) + 40))
    until [[ $(awk '{ print $2 }' "$harness_dir/fan" | uniq | tr '\n' ' ') == *"OFF ON OFF"* ]]; do
        (($(date +%s) < deadline)) || fail "the fan went: $(awk '{ print $2 }' "$harness_dir/fan" | uniq | tr '\n' ' ')"
        sleep 0.2
    done
    on_at=$(awk '$2 == "ON" { print $1; exit }' "$harness_dir/fan")
    sim_on_at=$(awk '/ rx o fan=on/ { print $1; exit }' "$log")
    within "$(seconds_between "$sim_on_at" "$on_at")" -0.5 1 ||
        fail "fan ON on the broker at $on_at, the controller's at $sim_on_at"

    # The controller falls silent: the window closes, and the monitor says it is offline.
    kill -USR1 "$SIM_PID"
    wait_for_exit "$MONITOR_PID" 15
    [[ $EXIT_STATUS -eq 0 ]] || fail "status $EXIT_STATUS"
    wait_retained "$root/availability" offline 5
    wait_retained "$root/controller" OFF 5
    echo "discovery, values, the fan and the ending all reached the broker"
    ;;

term)
    start_broker
    start_sim "$log" --interval 200 --epoch
    # Without discovery no --rack is needed: the topics go under the device's name.
    root=rack-monitor/$(basename "$SIM_DEVICE")
    start_monitor "$SIM_DEVICE" --start --mqtt "mqtt://127.0.0.1:$broker_port" \
        --mqtt-discovery-prefix ''
    watch "$root/availability" "$harness_dir/availability"
    wait_retained "$root/availability" online 15
    wait_retained "$root/controller" ON 10
    kill -TERM "$MONITOR_PID"
    wait_for_exit "$MONITOR_PID" 10
    [[ $EXIT_STATUS -eq 0 ]] || fail "status $EXIT_STATUS after SIGTERM"
    wait_retained "$root/availability" offline 5
    # The close burst went out before the monitor said offline (tst_mqtt checks the order
    # exactly; here the two clocks of the simulator and the subscriber).
    wait_for_log "$log" ' rx z count=1000 ' 10
    first_z=$(awk '/ rx z first/ { print $1; exit }' "$log")
    span_ms=$(awk '/ rx z count=/ { sub(/.*span=/, ""); sub(/ms/, ""); print; exit }' "$log")
    offline_at=$(awk '$2 == "offline" { print $1; exit }' "$harness_dir/availability")
    last_z=$(awk -v f="$first_z" -v s="$span_ms" 'BEGIN { printf "%.3f", f + s / 1000 }')
    within "$(seconds_between "$last_z" "$offline_at")" -0.05 2 ||
        fail "offline at $offline_at, the last z at $last_z"
    echo "SIGTERM: the close burst, then offline"
    ;;

kill)
    start_broker
    start_sim "$log" --interval 200
    start_monitor "$SIM_DEVICE" --start --mqtt "mqtt://127.0.0.1:$broker_port" --rack e2e
    wait_retained "$root/availability" online 15
    kill -KILL "$MONITOR_PID"
    wait_retained "$root/availability" offline 10
    echo "SIGKILL: the broker published the last will"
    ;;

flood)
    start_broker
    # Every report on the other side of the threshold: a fan command for each, 200 ms apart.
    start_sim "$log" --interval 200 --presence-every 0 --temperature-only --switch-at 60 --epoch
    start_monitor "$SIM_DEVICE" --start --mqtt "mqtt://127.0.0.1:$broker_port" --rack e2e
    wait_retained "$root/availability" online 15
    wait_for_log "$log" ' rx [of] fan=' 10
    sleep 1
    before_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$MONITOR_PID/status")
    flood_from=$(now)
    for megabytes in 50 200; do
        head -c "${megabytes}M" /dev/zero | tr '\0' 'x' |
            mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t homeassistant/status -s ||
            fail "mosquitto_pub of $megabytes MB failed"
        sleep 1
    done
    # What the broker sends is read a socket's buffer at a time, with the broker's answers and
    # at the 5 s housekeeping: time enough for a client that takes it to take tens of MB.
    sleep 12
    flood_to=$(now)
    running "$MONITOR_PID" || fail "the monitor ended"
    after_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$MONITOR_PID/status")
    # The fan commands from a little before the flood to its end: none more than 1 s apart.
    gap=$(awk -v a="$flood_from" -v b="$flood_to" '/ rx [of] fan=/ && $1 > a - 1 && $1 < b {
            if (last != "" && $1 - last > max) max = $1 - last; last = $1 }
        END { printf "%.3f", max }' "$log")
    within "$gap" 0 1 || fail "a gap of $gap s between fan commands during the flood"
    grown_mib=$(((after_kib - before_kib) / 1024))
    ((grown_mib < 16)) || fail "the monitor's peak memory grew by $grown_mib MiB"
    # Still connected: what the rack does still reaches the broker.
    grep -q 'MQTT: connection to .* lost' "$harness_dir/monitor.log" && fail "the connection was lost"
    commands=$(awk -v a="$flood_from" -v b="$flood_to" '/ rx [of] fan=/ && $1 > a && $1 < b' "$log" | wc -l)
    ((commands >= 5)) || fail "only $commands fan commands during the flood"
    expect_recent_temperature
    echo "a 50 MB and a 200 MB message: $commands fan commands, the largest fan-command gap ${gap}s, peak memory +${grown_mib} MiB"
    ;;

broker-restart)
    start_broker
    start_sim "$log" --start-temp 58 --interval 200 --presence-every 0 --epoch
    start_monitor "$SIM_DEVICE" --start --mqtt "mqtt://127.0.0.1:$broker_port" --rack e2e
    wait_retained "$root/availability" online 15
    wait_retained "$root/controller" ON 10

    kill -KILL "$BROKER_PID"
    wait "$BROKER_PID" 2>/dev/null || true
    down_at=$(now)
    wait_for_log "$harness_dir/monitor.log" 'MQTT: connection to .* lost' 10
    sleep 6
    up_at=$(now)
    # The fan went on switching at the threshold while the broker was away.
    switches=$(awk -v a="$down_at" -v b="$up_at" '/ rx [of] fan=/ && $1 > a && $1 < b' "$log" | wc -l)
    ((switches >= 2)) || fail "$switches fan switches while the broker was away"
    running "$MONITOR_PID" || fail "the monitor ended while the broker was away"

    start_broker
    wait_retained "$root/availability" online 70
    watch "$root/state" "$harness_dir/state"
    # The retained state, then the next: it goes out with every publication, which follows
    # moving figures at most 10 s apart. The temperature alone may not: one that is back at the
    # broker's value when its turn comes is not sent again.
    deadline=$(($(date +%s) + 25))
    until (($(wc -l <"$harness_dir/state") >= 2)); do
        (($(date +%s) < deadline)) || fail "no state published after the restart"
        sleep 0.2
    done
    newest_state=$(tail -n 1 "$harness_dir/state")
    expect_recent_temperature "$(grep -o '"temperature":[0-9]*' <<<"$newest_state" | cut -d: -f2)"
    expect_recent_temperature
    connected_lines=$(grep -c 'MQTT: connected to' "$harness_dir/monitor.log")
    ((connected_lines == 2)) || fail "$connected_lines 'connected' lines"
    ((switches_seen = $(grep -c 'MQTT: ' "$harness_dir/monitor.log"), switches_seen <= 4)) ||
        fail "one line per change of state, not per try: $(grep 'MQTT: ' "$harness_dir/monitor.log")"
    echo "broker restarted: $switches fan switches meanwhile, the monitor reconnected:"
    grep 'MQTT: ' "$harness_dir/monitor.log"
    ;;

tls-password)
    certificates="$harness_dir/certificates"
    mkdir "$certificates"
    (
        cd "$certificates"
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key \
            -out ca.crt -subj "/CN=Rack test CA" -days 2
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key \
            -out server.csr -subj "/CN=localhost"
        printf 'subjectAltName=DNS:localhost\n' >server.ext
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
            -out server.crt -days 2 -extfile server.ext
    ) >"$harness_dir/openssl.log" 2>&1 || fail "openssl: $(tail -5 "$harness_dir/openssl.log")"
    mosquitto_passwd -b -c "$harness_dir/passwords" rack 'pass word' ||
        fail "mosquitto_passwd failed"
    start_broker "listener $broker_port 127.0.0.1" "allow_anonymous false" \
        "password_file $harness_dir/passwords" "certfile $certificates/server.crt" \
        "keyfile $certificates/server.key" "cafile $certificates/ca.crt"
    broker_host=localhost
    sub_options=(--cafile "$certificates/ca.crt" -u rack -P 'pass word')
    printf 'pass word\n' >"$harness_dir/password"
    # A wrong password that no other line of the log can hold by chance.
    wrong_password=Zq8-wrong-fixture-7Kx
    printf '%s\n' "$wrong_password" >"$harness_dir/wrong"

    start_sim "$log" --interval 200
    start_monitor "$SIM_DEVICE" --start --mqtt "mqtts://localhost:$broker_port" \
        --mqtt-ca "$certificates/ca.crt" --mqtt-user rack \
        --mqtt-password-file "$harness_dir/password" --rack e2e
    wait_retained "$root/availability" online 15
    wait_retained "$root/controller" ON 10
    grep -q 'pass word' "$harness_dir/monitor.log" && fail "the password is in the log"
    kill -TERM "$MONITOR_PID"
    wait_for_exit "$MONITOR_PID" 10
    wait_retained "$root/availability" offline 5

    # A wrong password: refused with one line, and the monitor goes on. The first simulator
    # still runs, so the second writes a log of its own.
    log="$log.2"
    start_sim "$log" --interval 200
    start_monitor "$SIM_DEVICE" --start --mqtt "mqtts://localhost:$broker_port" \
        --mqtt-ca "$certificates/ca.crt" --mqtt-user rack \
        --mqtt-password-file "$harness_dir/wrong" --rack e2e
    wait_for_log "$harness_dir/monitor.log" 'refused the connection: not authorized' 10
    wait_for_log "$log" ' rx [of] fan=' 10
    sleep 4 # several tries
    running "$MONITOR_PID" || fail "the monitor ended"
    lines=$(grep -c 'MQTT: ' "$harness_dir/monitor.log")
    ((lines == 1)) || fail "$lines lines about MQTT: $(grep 'MQTT: ' "$harness_dir/monitor.log")"
    refusals=$(grep -c 'not authorised' "$harness_dir/broker.log")
    ((refusals >= 2)) || fail "the monitor tried $refusals times"
    grep -qF "$wrong_password" "$harness_dir/monitor.log" && fail "the password is in the log"
    echo "TLS with the test's CA and a password file; a wrong password refused with one line"
    ;;

service)
    SERVICE_BIN=${4:?the service program}
    start_broker
    start_sim "$log" --interval 200
    cat >"$harness_dir/svc.conf" <<CONFIG
device = $SIM_DEVICE
mqtt = mqtt://127.0.0.1:$broker_port
mqtt-discovery-prefix = homeassistant
CONFIG
    root=rack-monitor/svc
    "$SERVICE_BIN" --config "$harness_dir/svc.conf" >"$harness_dir/monitor.log" 2>&1 &
    service_pid=$!
    harness_pids+=("$service_pid")
    wait_retained "$root/availability" online 15
    wait_retained "$root/controller" ON 10
    [[ $(retained "$root/temperature") =~ ^[0-9]+$ ]] || fail "no temperature from the service"
    [[ -n $(retained homeassistant/sensor/svc/temperature/config) ]] ||
        fail "no discovery configuration (the rack named after the configuration file)"
    # Without mqtt-control the broker sets nothing.
    mosquitto_pub -h 127.0.0.1 -p "$broker_port" -q 1 -t "$root/threshold/set" -m 20 ||
        fail "mosquitto_pub failed"
    sleep 1.5
    [[ $(retained "$root/threshold") == 60 ]] || fail "the threshold changed without mqtt-control"
    grep -q 'by MQTT' "$harness_dir/monitor.log" && fail "the service took a threshold without mqtt-control"
    [[ -z $(retained homeassistant/number/svc/threshold/config) ]] ||
        fail "a number announced without mqtt-control"
    # The controller falls silent: the service goes on and says the controller is down.
    kill -USR1 "$SIM_PID"
    wait_retained "$root/controller" OFF 10
    running "$service_pid" || fail "the service ended"
    [[ $(retained "$root/availability") == online ]] || fail "the service is not online"
    kill -TERM "$service_pid"
    wait_for_exit "$service_pid" 10
    [[ $EXIT_STATUS -eq 0 ]] || fail "status $EXIT_STATUS after SIGTERM"
    wait_retained "$root/availability" offline 5
    grep -q 'MQTT: connected to' "$harness_dir/monitor.log" || fail "no line about the connection"
    echo "the service published its rack and said offline at the end"
    ;;

control-window)
    start_broker
    steady_sim
    start_monitor "$SIM_DEVICE" --start --mqtt "mqtt://127.0.0.1:$broker_port" --rack e2e \
        --mqtt-control --metrics-file "$harness_dir/rack.prom"
    wait_retained "$root/availability" online 15
    [[ -n $(retained homeassistant/number/e2e/threshold/config) ]] || fail "no number announced"
    [[ -z $(retained homeassistant/sensor/e2e/threshold/config) ]] || fail "a threshold sensor too"
    command_table "$harness_dir/monitor.log"
    running "$MONITOR_PID" || fail "the monitor ended"
    ;;

control-service)
    SERVICE_BIN=${4:?the service program}
    RACKCTL=${5:?rackctl}
    start_broker
    steady_sim
    mkdir "$harness_dir/state"
    cat >"$harness_dir/svc.conf" <<CONFIG
device = $SIM_DEVICE
mqtt = mqtt://127.0.0.1:$broker_port
mqtt-control = true
socket = $harness_dir/svc.socket
metrics-file = $harness_dir/rack.prom
CONFIG
    root=rack-monitor/svc
    "$SERVICE_BIN" --config "$harness_dir/svc.conf" --state-dir "$harness_dir/state" \
        >"$harness_dir/monitor.log" 2>&1 &
    service_pid=$!
    harness_pids+=("$service_pid")
    wait_retained "$root/availability" online 15
    [[ -n $(retained homeassistant/number/svc/threshold/config) ]] || fail "no number announced"
    # rackctl on the socket shows what the broker set, and who set it.
    rackctl_says() {
        local said
        said=$("$RACKCTL" --socket "$harness_dir/svc.socket" --json status |
            jq -r '"\(.threshold.value) \(.threshold.source)"')
        [[ $said == "$1 MQTT" ]] || fail "rackctl says '$said', not '$1 MQTT'"
    }
    command_table "$harness_dir/monitor.log" rackctl_says
    grep -q 'threshold 60 → 40 by MQTT' "$harness_dir/monitor.log" ||
        fail "no log line naming MQTT: $(grep threshold "$harness_dir/monitor.log")"
    # Kept across a restart.
    jq -e '.threshold == 45' "$harness_dir/state/svc.state" >/dev/null ||
        fail "the state file: $(cat "$harness_dir/state/svc.state")"
    running "$service_pid" || fail "the service ended"
    kill -TERM "$service_pid"
    wait_for_exit "$service_pid" 10
    [[ $EXIT_STATUS -eq 0 ]] || fail "status $EXIT_STATUS after SIGTERM"
    ;;

forget)
    SERVICE_BIN=${4:?the service program}
    start_broker
    steady_sim
    cat >"$harness_dir/svc.conf" <<CONFIG
device = $SIM_DEVICE
mqtt = mqtt://127.0.0.1:$broker_port
mqtt-control = true
socket = $harness_dir/svc.socket
CONFIG
    root=rack-monitor/svc
    # What an earlier run without control announced, and another rack, which stays.
    mosquitto_pub -h 127.0.0.1 -p "$broker_port" -r -t homeassistant/sensor/svc/threshold/config \
        -m '{"name":"old"}'
    mosquitto_pub -h 127.0.0.1 -p "$broker_port" -r -t rack-monitor/other/temperature -m 30
    "$SERVICE_BIN" --config "$harness_dir/svc.conf" >"$harness_dir/monitor.log" 2>&1 &
    service_pid=$!
    harness_pids+=("$service_pid")
    wait_retained "$root/availability" online 15
    wait_retained "$root/controller" ON 10
    [[ -n $(retained homeassistant/number/svc/threshold/config) ]] || fail "no number announced"

    # The service answers on its socket: it would publish everything again.
    status=0
    "$SERVICE_BIN" --config "$harness_dir/svc.conf" --mqtt-forget >"$harness_dir/forget.out" \
        2>"$harness_dir/forget.err" || status=$?
    ((status == 2)) || fail "--mqtt-forget beside the running service: status $status"
    grep -q "^rack-monitord: --mqtt-forget: the rack's service answers on $harness_dir/svc.socket" \
        "$harness_dir/forget.err" || fail "the refusal: $(cat "$harness_dir/forget.err")"
    (($(wc -l <"$harness_dir/forget.err") == 1)) || fail "more than one line: $(cat "$harness_dir/forget.err")"
    [[ $(retained "$root/availability") == online ]] || fail "something was removed all the same"

    kill -TERM "$service_pid"
    wait_for_exit "$service_pid" 10
    wait_retained "$root/availability" offline 5
    [[ -n $(held_for svc) ]] || fail "nothing retained for the rack before --mqtt-forget"
    status=0
    "$SERVICE_BIN" --config "$harness_dir/svc.conf" --mqtt-forget >"$harness_dir/forget.out" \
        2>"$harness_dir/forget.err" || status=$?
    ((status == 0)) || fail "--mqtt-forget: status $status: $(cat "$harness_dir/forget.err")"
    left=$(held_for svc)
    [[ -z $left ]] || fail "retained after --mqtt-forget: $left"
    [[ $(retained rack-monitor/other/temperature) == 30 ]] || fail "another rack's topic went too"
    echo "service: $(cat "$harness_dir/forget.out")"

    # The window, with no display and no platform named: the same, without a window. The
    # service's close burst may have ended the first simulator.
    root=rack-monitor/e2e
    log="$log.2"
    steady_sim
    start_monitor "$SIM_DEVICE" --start --mqtt "mqtt://127.0.0.1:$broker_port" --rack e2e
    wait_retained "$root/availability" online 15
    kill -TERM "$MONITOR_PID"
    wait_for_exit "$MONITOR_PID" 10
    wait_retained "$root/availability" offline 5
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$MONITOR_BIN" --rack e2e \
        --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-forget >"$harness_dir/forget.out" \
        2>"$harness_dir/forget.err" || status=$?
    ((status == 0)) || fail "the window's --mqtt-forget: status $status: $(cat "$harness_dir/forget.err")"
    left=$(held_for e2e)
    [[ -z $left ]] || fail "retained after the window's --mqtt-forget: $left"
    echo "window: $(cat "$harness_dir/forget.out")"

    # A broker that is not there: status 1 and the reason, in one line.
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$MONITOR_BIN" --rack e2e \
        --mqtt "mqtt://127.0.0.1:$(free_port)" --mqtt-forget 2>"$harness_dir/forget.err" || status=$?
    ((status == 1)) || fail "no broker: status $status"
    grep -q '^Solvek_p: --mqtt-forget: cannot connect to mqtt://127.0.0.1:[0-9]*: ' \
        "$harness_dir/forget.err" && (($(wc -l <"$harness_dir/forget.err") == 1)) ||
        fail "no broker: $(cat "$harness_dir/forget.err")"
    ;;

*)
    fail "unknown case $case_name"
    ;;
esac
