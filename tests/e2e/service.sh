#!/usr/bin/env bash
# The real service against rack-sim, as a plain process (no systemd here):
#   readings   the readings and the fan switching at the threshold, as in the window's test,
#              the metrics file and the readings log, which SIGHUP reopens after logrotate
#              has moved it, losing no row; then SIGTERM: 1000 "z" as the last bytes on the
#              line, status 0;
#   silent     the controller silent for 5 s, then back: down (metrics say so), "a" sent
#              again, up again, with no restart;
#   relink     no device at start (ready all the same), then rack-sim's link made, removed
#              and made again by another rack-sim: the service opens, waits and reopens by
#              itself, with no fan command after the reopen until a temperature decides one;
#   opened-once the device opened once at start and once at its reopen (strace counts them):
#              no close and second open behind each, which would drop a real line's modem lines;
#   hangup-folder-gone  the readings log's folder moved away, SIGHUP, the folder back 3 s later:
#              the rows go on into the old file until the new one opens, and none is lost.
#
# service.sh SERVICE SIM CASE
set -euo pipefail
SERVICE_BIN=${1:?the service program}
SIM_BIN=${2:?the rack-sim program}
case_name=${3:?the case}
MONITOR_BIN=$SERVICE_BIN
source "$(dirname "$0")/../../script/lib/harness.sh"

log="$harness_dir/sim.log"
metrics="$harness_dir/rack.prom"
readings="$harness_dir/readings.csv"
service_log="$harness_dir/monitor.log"

# start_service DEVICE [options]: sets SERVICE_PID.
start_service() {
    local device=$1
    shift
    "$SERVICE_BIN" --device "$device" --metrics-file "$metrics" --readings-log "$readings" "$@" \
        >"$service_log" 2>&1 &
    SERVICE_PID=$!
    MONITOR_PID=$SERVICE_PID
    harness_pids+=("$SERVICE_PID")
}

# The value of a sample in the metrics file (whatever its labels), or nothing.
sample() {
    awk -v name="$1" '$1 == name || index($1, name "{") == 1 { print $2 }' "$metrics" 2>/dev/null
}

# wait_for_sample NAME VALUE SECONDS
wait_for_sample() {
    local deadline=$(($(date +%s) + $3))
    until [[ $(sample "$1") == "$2" ]]; do
        (($(date +%s) < deadline)) || fail "$1 did not become $2 within $3 s (it is '$(sample "$1")')"
        sleep 0.1
    done
}

# stop_service: SIGTERM; the close burst last on the line and status 0.
stop_service() {
    kill -TERM "$SERVICE_PID"
    wait_for_exit "$SERVICE_PID" 15
    [[ $EXIT_STATUS -eq 0 ]] || fail "the service exited with status $EXIT_STATUS after SIGTERM"
    wait_for_log "$log" ' rx z count=' 10
    grep -qE ' rx z count=1000 ' "$log" || fail "the close burst was $(grep ' rx z count' "$log")"
    local last
    last=$(grep -E ' rx ' "$log" | tail -n 1)
    [[ $last == *' rx z count=1000 '* ]] || fail "after the close burst: $last"
    [[ $(sample rackmon_controller_up) == 0 ]] || fail "the metrics file still says up"
}

case $case_name in
readings)
    start_sim "$log" --start-temp 57 --interval 300 --seed 7
    start_service "$SIM_DEVICE" --threshold 60 --rack r1
    wait_for_log "$log" ' rx a$' 10
    wait_for_log "$log" ' rx o fan=on' 30
    deadline=$(($(date +%s) + 30))
    until awk '/ rx o fan=on/ { on = 1 } on && / rx f fan=off/ { found = 1 } END { exit !found }' "$log"; do
        (($(date +%s) < deadline)) || fail "the fan did not go off again"
        sleep 0.1
    done
    awk '
        / tx [0-9]+ temperature=/ { split($4, kv, "="); last = kv[2] + 0 }
        / rx o fan=on/ && last < 60 { printf "fan on after temperature %d\n", last; bad = 1 }
        / rx f fan=off/ && seen && last > 58 { printf "fan off after temperature %d\n", last; bad = 1 }
        / rx [of] fan=/ { seen = 1 }
        END { exit bad }
    ' "$log" || fail "a fan switch did not follow the threshold 60 with its dead band"
    [[ $(sample rackmon_controller_up) == 1 ]] || fail "the metrics file does not say up"
    [[ $(sample rackmon_fan_threshold_celsius) == 60 ]] || fail "the metrics file's threshold"
    # Every temperature logged is one the controller sent.
    sent=$(sed -n 's/.* tx \([0-9]*\) temperature=.*/\1/p' "$log" | sort -u)
    logged=$(awk -F, '$2 == "temperature" { print $3 }' "$readings" | sort -u)
    [[ -n $logged ]] || fail "no temperature in the readings log"
    extra=$(comm -13 <(echo "$sent") <(echo "$logged"))
    [[ -z $extra ]] || fail "logged temperatures nobody sent: $extra"
    grep -q 'controller up' "$service_log" || fail "no log line for the controller coming up"
    grep -q '^rackmon_controller_up{rack="r1"} 1$' "$metrics" || fail "no rack label in the metrics file"
    awk -F, 'NR > 1 && $NF != "r1" { exit 1 }' "$readings" || fail "a row without the rack's name"

    # logrotate moves the log away and sends SIGHUP: the rows go on in a new file.
    mv "$readings" "$readings.1"
    kill -HUP "$SERVICE_PID"
    wait_for_log "$service_log" 'readings log .* new file opened' 5
    sleep 1.5
    running "$SERVICE_PID" || fail "SIGHUP ended the service"
    [[ $(head -n 1 "$readings") == time,* ]] || fail "the reopened log has no header"
    (($(wc -l <"$readings") > 1)) || fail "no row in the reopened log"
    stop_service
    grep -q 'SIGTERM: stopping' "$service_log" || fail "the service did not say why it stopped"
    # Every sign of life the controller sent is a row of one file or the other, but perhaps
    # the last, sent as the service stopped.
    sent=$(grep -cE ' tx [0-9]+ ' "$log")
    rows=$(($(wc -l <"$readings.1") - 1 + $(wc -l <"$readings") - 1))
    ((rows >= sent - 1 && rows <= sent)) || fail "$sent reports sent, $rows rows logged"
    echo "readings and fan switching as sent; $rows rows of $sent reports across SIGHUP; SIGTERM: 1000 z last, status 0"
    ;;

silent)
    start_sim "$log" --start-temp 40 --interval 200
    start_service "$SIM_DEVICE"
    wait_for_sample rackmon_controller_up 1 10
    kill -STOP "$SIM_PID"
    stopped_at=$(date +%s.%N)
    wait_for_sample rackmon_controller_up 0 6
    [[ -z $(sample rackmon_temperature_celsius) ]] || fail "a silent controller's temperature is still shown"
    # Silent for 5 s in all: the start command is sent again meanwhile, and waits in the line.
    sleep "$(awk -v t="$stopped_at" -v n="$(date +%s.%N)" 'BEGIN { d = 5 - (n - t); print (d > 0 ? d : 0) }')"
    kill -CONT "$SIM_PID"
    wait_for_sample rackmon_controller_up 1 10
    running "$SERVICE_PID" || fail "the service is gone"
    starts=$(grep -c ' rx a$' "$log")
    ((starts >= 2)) || fail "the start command was not sent again ($starts)"
    grep -q 'controller down' "$service_log" || fail "no log line for the controller going down"
    (($(grep -c 'controller up' "$service_log") >= 2)) || fail "no log line for the controller coming back"
    stop_service
    echo "silent for 5 s: down, 'a' sent $starts times in all, up again without a restart"
    ;;

relink)
    link="$harness_dir/ttyRACK"
    start_service "$link"
    sleep 4.5
    running "$SERVICE_PID" || fail "the service gave up on a missing device"
    # Tried every 2 s, said once for its reason.
    (($(grep -c "waiting for $link" "$service_log") == 1)) ||
        fail "the missing device was not said once: $(grep "waiting for" "$service_log")"
    start_sim "$log" --link "$link" --interval 200
    wait_for_sample rackmon_controller_up 1 10

    # The adapter unplugged: the link goes, and the line with it.
    kill -TERM "$SIM_PID"
    wait_for_exit "$SIM_PID" 10
    wait_for_sample rackmon_controller_up 0 6
    wait_for_log "$service_log" "$link has gone" 6
    # The readings log writes the rows it holds within five seconds.
    sleep 5
    rows_before=$(wc -l <"$readings")

    # Plugged in again: another controller behind a link of the same name.
    start_sim "$log.2" --link "$link" --interval 200 --start-temp 30
    log="$log.2"
    wait_for_sample rackmon_controller_up 1 10
    wait_for_log "$log" ' rx [of] fan=' 10
    running "$SERVICE_PID" || fail "the service is gone"
    grep -q "$link open again" "$service_log" || fail "no log line for the reopen"
    # After the reopen, no fan state until a temperature decided one.
    tail -n +"$((rows_before + 1))" "$readings" | awk -F, '
        $2 == "temperature" { exit }
        $4 != "none" { printf "fan %s before the first temperature: %s\n", $4, $0; bad = 1; exit }
        END { exit bad }
    ' || fail "a fan decision survived the reopen"
    stop_service
    echo "missing at start, opened, gone, reopened: all without a restart"
    ;;

two-racks)
    textfiles="$harness_dir/textfiles"
    mkdir "$textfiles"
    start_sim "$log" --interval 200
    first_device=$SIM_DEVICE
    start_sim "$log.b" --interval 200 --start-temp 30
    metrics="$textfiles/a.prom" readings="$harness_dir/a.csv" start_service "$first_device" --rack a
    metrics="$textfiles/b.prom" readings="$harness_dir/b.csv" start_service "$SIM_DEVICE" --rack b
    port=$(free_port)
    prometheus-node-exporter --collector.disable-defaults --collector.textfile \
        --collector.textfile.directory="$textfiles" \
        --web.listen-address="127.0.0.1:$port" >"$harness_dir/exporter.log" 2>&1 &
    harness_pids+=($!)
    deadline=$(($(date +%s) + 20))
    until served=$(curl -sf "http://127.0.0.1:$port/metrics") &&
        grep -q '^rackmon_temperature_celsius{rack="a"}' <<<"$served" &&
        grep -q '^rackmon_temperature_celsius{rack="b"}' <<<"$served"; do
        (($(date +%s) < deadline)) || fail "node_exporter does not serve both racks: $(grep '^rackmon_\|textfile' <<<"${served:-}")"
        sleep 0.3
    done
    grep -q '^node_textfile_scrape_error 0$' <<<"$served" || fail "a scrape error: $(grep textfile <<<"$served")"
    for rack in a b; do
        for name in controller_up temperature_celsius fan_threshold_celsius info; do
            # node_exporter serves the labels in their alphabetical order.
            grep -qE "^rackmon_$name\{(.*,)?rack=\"$rack\"" <<<"$served" || fail "rackmon_$name of rack $rack is not served"
        done
    done
    grep -q 'collected before' "$harness_dir/exporter.log" && fail "node_exporter dropped series"
    echo "two racks through one node_exporter: $(grep -c '^rackmon_' <<<"$served") series, no scrape error"
    ;;

refused)
    start_sim "$log" --interval 200
    printf 'device = %s\nthreshold = 50\nfan = on\n' "$SIM_DEVICE" >"$harness_dir/bad.conf"
    for arguments in "--threshold 101" "--rack a/b" "--start" "--config $harness_dir/bad.conf" \
        "--metrics-file /nonexistent/rack.prom" "--readings-log /nonexistent/rack.csv"; do
        # shellcheck disable=SC2086 # the arguments are words
        status=0
        "$SERVICE_BIN" --device "$SIM_DEVICE" $arguments >"$service_log" 2>&1 || status=$?
        [[ $status -eq 2 ]] || fail "$arguments: status $status"
        (($(wc -l <"$service_log") == 1)) || fail "$arguments: $(cat "$service_log")"
        echo "$arguments: $(cat "$service_log")"
    done
    sleep 0.5
    grep -q ' rx ' "$log" && fail "something was sent: $(grep ' rx ' "$log" | head -n 3)"
    echo "every refusal: one line, status 2, nothing sent"
    ;;

opened-once)
    link="$harness_dir/ttyRACK"
    start_sim "$log" --link "$link" --interval 200
    # -D: the tracer runs beside, and the service keeps the PID that signals and waits use.
    strace -D -f -qq -e trace=openat -o "$harness_dir/strace" \
        "$SERVICE_BIN" --device "$link" --metrics-file "$metrics" >"$service_log" 2>&1 &
    SERVICE_PID=$!
    MONITOR_PID=$SERVICE_PID
    harness_pids+=("$SERVICE_PID")
    wait_for_sample rackmon_controller_up 1 10
    # Unplugged and plugged in again.
    kill -TERM "$SIM_PID"
    wait_for_exit "$SIM_PID" 10
    wait_for_log "$service_log" "$link has gone" 6
    start_sim "$log.2" --link "$link" --interval 200
    log="$log.2"
    wait_for_log "$service_log" "$link open again" 10
    wait_for_sample rackmon_controller_up 1 10
    stop_service
    # Every open of the device that succeeded, read-write as the port opens it.
    opens=$(grep -cE "openat\(AT_FDCWD, \"$link\", O_RDWR.*\) = [0-9]+$" "$harness_dir/strace" || true)
    ((opens == 2)) || fail "the device was opened $opens times: $(grep -F "$link" "$harness_dir/strace")"
    echo "opened twice across a start and a reopen, once each"
    ;;

hangup-folder-gone)
    mkdir "$harness_dir/logs"
    readings="$harness_dir/logs/readings.csv"
    start_sim "$log" --interval 200
    start_service "$SIM_DEVICE"
    wait_for_sample rackmon_controller_up 1 10
    sleep 2
    # A rotation that moves the folder, and makes it again only a while later.
    mv "$harness_dir/logs" "$harness_dir/logs.1"
    kill -HUP "$SERVICE_PID"
    sleep 3
    mkdir "$harness_dir/logs"
    wait_for_log "$service_log" 'readings log .* new file opened' 10
    sleep 2
    running "$SERVICE_PID" || fail "SIGHUP ended the service"
    (($(grep -c 'new file opened' "$service_log") == 1)) || fail "$(cat "$service_log")"
    stop_service
    sent=$(grep -cE ' tx [0-9]+ ' "$log")
    before=$(($(wc -l <"$harness_dir/logs.1/readings.csv") - 1))
    after=$(($(wc -l <"$readings") - 1))
    ((after > 0)) || fail "no row in the new log"
    ((before + after >= sent - 1 && before + after <= sent)) ||
        fail "$sent reports sent, $before + $after rows logged"
    echo "folder gone for 3 s across SIGHUP: $before + $after rows of $sent reports"
    ;;

*)
    fail "no case $case_name"
    ;;
esac
