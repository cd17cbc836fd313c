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
#              itself, with no fan command after the reopen until a temperature decides one,
#              nor any while the device was gone;
#   down       the controller silent with its line open: "a" again at 3 s and 6 s, the fan
#              commands going on; then another device under the path, opened at the next
#              silence's reopen;
#   pty-gone   the simulator's pseudo-terminal named itself, then gone: the next terminal
#              given its number (another program's) is never opened;
#   waiting    a device missing, refused, then usable: each change seen at the next try, 2 s
#              apart, each reason said once, the refusal with the service's own advice;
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

# start_service DEVICE [options]: sets SERVICE_PID. The service runs through the command in
# service_wrapper, if any.
service_wrapper=()
start_service() {
    local device=$1
    shift
    "${service_wrapper[@]}" "$SERVICE_BIN" --device "$device" --metrics-file "$metrics" --readings-log "$readings" "$@" \
        >"$service_log" 2>&1 &
    SERVICE_PID=$!
    MONITOR_PID=$SERVICE_PID
    harness_pids+=("$SERVICE_PID")
}

# The value of a sample in the metrics file, or nothing.
sample() { metric_value "$metrics" "$1"; }

# wait_for_sample NAME VALUE SECONDS
wait_for_sample() {
    local deadline=$(($(date +%s) + $3))
    until [[ $(sample "$1") == "$2" ]]; do
        (($(date +%s) < deadline)) || fail "$1 did not become $2 within $3 s (it is '$(sample "$1")')"
        sleep 0.1
    done
}

# sim_time LOG PATTERN [N]: the time stamp (rack-sim's first field) of the Nth line (1 by
# default; -1 for the last) matching the extended regex, or nothing.
sim_time() {
    awk -v pattern="$2" -v n="${3:-1}" '
        $0 ~ pattern { times[++count] = $1 }
        END { i = n < 0 ? count + n + 1 : n; if (i >= 1 && i <= count) print times[i] }
    ' "$1"
}

# sleep_until TIME: sleeps until that time (seconds since the epoch).
sleep_until() {
    sleep "$(awk -v t="$1" -v n="$(now)" 'BEGIN { d = t - n; print (d > 0 ? d : 0) }')"
}

# after BASE SECONDS: the time that many seconds after BASE.
after() {
    awk -v t="$1" -v d="$2" 'BEGIN { printf "%.3f", t + d }'
}

# expect_at WHAT TIME BASE SECONDS: TIME is SECONDS after BASE, give or take half a second.
expect_at() {
    local took
    [[ -n $2 ]] || fail "$1: never"
    took=$(seconds_between "$3" "$2")
    within "$took" "$(after "$4" -0.5)" "$(after "$4" 0.5)" || fail "$1 after $took s, not $4 s"
    echo "$1 after $took s"
}

# fan_commands_before_start LOG: says, and fails, when a fan command reached rack-sim before
# the start command, or before the first temperature that could decide one.
fan_commands_before_start() {
    awk '
        / rx a$/ && !started { started = 1; next }
        / tx [0-9]+ temperature=/ { decided = 1 }
        / rx [of]/ && !(started && decided) { print "a fan command before " (started ? "a temperature" : "\"a\"") ": " $0; bad = 1; exit }
        END { exit bad }
    ' "$1" || fail "a fan command reached $1 too early"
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
    expect_fan_dead_band "$log"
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

down)
    # The controller falls silent with the fan on, its line still open: the start command is
    # sent again every 3 s and the fan commands go on all the while. Then another controller's
    # device takes the link's place: the next silence finds it, and the new one is opened.
    link="$harness_dir/ttyRACK"
    start_sim "$log" --epoch --log-commands --interval 200 --start-temp 40 --cool-rate 0
    first_log=$log
    ln -s "$SIM_DEVICE" "$link"
    start_service "$link" --threshold 30
    wait_for_log "$log" ' rx o fan=on' 10
    sleep 0.5
    kill -USR1 "$SIM_PID"
    wait_for_log "$log" ' silenced$' 5
    last_report=$(sim_time "$log" ' tx ' -1)
    wait_for_count "$log" ' rx a$' 3 10
    expect_at "the first start command again" "$(sim_time "$log" ' rx a$' 2)" "$last_report" 3
    second_ask=$(sim_time "$log" ' rx a$' 3)
    expect_at "the second" "$second_ask" "$last_report" 6
    # The fan commands went on from the last report to the second start command again.
    awk -v from="$last_report" -v to="$second_ask" '
        / rx o/ && $1 >= from && $1 <= to { if ($1 - last > gap) gap = $1 - last; last = $1 }
        BEGIN { last = from }
        END { if (to - last > gap) gap = to - last; printf "%.3f\n", gap; exit !(gap < 1) }
    ' "$log" >"$harness_dir/gap" || fail "no fan command for $(cat "$harness_dir/gap") s while the controller was down"
    echo "fan commands while the controller was down: the longest gap $(cat "$harness_dir/gap") s"
    grep -q 'controller down' "$service_log" || fail "no log line for the controller going down"

    # Another device under the same path.
    start_sim "$log.2" --epoch --log-commands --interval 200 --start-temp 40 --cool-rate 0
    log="$log.2"
    ln -s "$SIM_DEVICE" "$link.new"
    mv -T "$link.new" "$link"
    # The next silence (3 s) finds it, and the reopen (2 s later) opens it.
    wait_for_log "$log" ' rx a$' 10
    expect_at "the replaced device opened" "$(sim_time "$log" ' rx a$')" "$second_ask" 5
    (($(grep -c ' rx a$' "$first_log") == 3)) || fail "the old device was asked again: $(grep ' rx a$' "$first_log")"
    wait_for_log "$service_log" "$link has gone" 1
    wait_for_sample rackmon_controller_up 1 10
    wait_for_log "$log" ' rx o fan=on' 10
    fan_commands_before_start "$log"
    stop_service
    echo "controller down: asked again at 3 s and 6 s, the fan kept on; a replaced device opened"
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
    # Nothing was sent while the device was gone: the new one hears "a" first.
    fan_commands_before_start "$log"
    # After the reopen, no fan state until a temperature decided one.
    tail -n +"$((rows_before + 1))" "$readings" | awk -F, '
        $2 == "temperature" { exit }
        $4 != "none" { printf "fan %s before the first temperature: %s\n", $4, $0; bad = 1; exit }
        END { exit bad }
    ' || fail "a fan decision survived the reopen"
    stop_service
    echo "missing at start, opened, gone, reopened: all without a restart"
    ;;

pty-gone)
    # The service on the simulator's pseudo-terminal itself. Once the simulator has ended, the
    # next terminal to get its number is another program's: the service says why it waits,
    # and never opens it.
    start_sim "$log" --interval 200
    pty=$SIM_DEVICE
    start_service "$pty"
    wait_for_sample rackmon_controller_up 1 10
    kill -TERM "$SIM_PID"
    wait_for_exit "$SIM_PID" 10
    wait_for_log "$service_log" "$pty has gone" 6
    # Terminals opened until one gets that number (others may hold the lower ones), then read
    # for three of the service's tries.
    python3 - "$pty" >"$harness_dir/taken" <<'PY'
import os, select, sys, time
wanted, held, master = sys.argv[1], [], None
for _ in range(256):
    m, s = os.openpty()
    if os.ttyname(s) == wanted:
        master = m
        break
    held.append(m)
for m in held:
    os.close(m)
if master is None:
    print("never given")
    sys.exit()
got, deadline = b"", time.time() + 6.5
while time.time() < deadline:
    if select.select([master], [], [], 0.1)[0]:
        got += os.read(master, 4096)
print("read %d bytes: %r" % (len(got), got[:40]))
PY
    taken=$(cat "$harness_dir/taken")
    echo "a terminal given the number $pty: $taken"
    [[ $taken == "never given" || $taken == "read 0 bytes: b''" ]] ||
        fail "the service wrote to another terminal given the number $pty: $taken"
    # Said at the first try after the end, 2 s on: when the number went to another test's
    # terminal, nothing above waited that long.
    wait_for_log "$service_log" "waiting for $pty: a pseudo-terminal that has gone does not come back" 6
    ! grep -q "$pty open again" "$service_log" || fail "the service opened $pty again"
    running "$SERVICE_PID" || fail "the service ended"
    kill -TERM "$SERVICE_PID"
    wait_for_exit "$SERVICE_PID" 15
    [[ $EXIT_STATUS -eq 0 ]] || fail "the service exited with status $EXIT_STATUS after SIGTERM"
    echo "a pseudo-terminal that has gone was not looked for again"
    ;;

waiting)
    # A device waited for, tried every 2 s, each new reason said once: missing, then there but
    # refused (mode 000, as a device of the wrong group looks to the service), then usable.
    # Root opens any device: as root, the service runs without the right to override modes.
    link="$harness_dir/ttyRACK"
    start_sim "$log" --interval 200
    chmod 000 "$SIM_DEVICE"
    if ((EUID == 0)); then
        service_wrapper=(setpriv "--bounding-set=-dac_override,-dac_read_search" --)
    fi
    start_service "$link"
    wait_for_log "$service_log" "waiting for $link: no such device" 10
    missing_seen=$(now)
    # Linked half-way between two tries: the next try, 2 s after the first, finds it.
    sleep_until "$(after "$missing_seen" 2.5)"
    ln -s "$SIM_DEVICE" "$link"
    wait_for_log "$service_log" "waiting for $link: permission denied" 5
    refused_seen=$(now)
    expect_at "refused" "$refused_seen" "$missing_seen" 4
    refusal=$(grep "waiting for $link: permission denied" "$service_log")
    [[ $refusal == *'in group dialout'* && $refusal == *'belong to group dialout'* &&
        $refusal != *adduser* ]] || fail "the refusal advises: $refusal"
    grep -q 'adduser' "$service_log" && fail "desktop advice: $(grep adduser "$service_log")"
    # Usable just after a try: opened at the next, 2 s after the refusal.
    sleep_until "$(after "$refused_seen" 0.5)"
    chmod 600 "$SIM_DEVICE"
    wait_for_log "$service_log" "$link open" 5
    expect_at "opened" "$(now)" "$refused_seen" 2
    (($(grep -c "waiting for $link" "$service_log") == 2)) ||
        fail "each reason not said once: $(grep "waiting for" "$service_log")"
    wait_for_sample rackmon_controller_up 1 10
    stop_service
    echo "waited for: missing, refused with the service's advice, opened, each at a try 2 s apart"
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
    # LeakSanitizer cannot work under ptrace: the sanitizer build's leaks are checked elsewhere.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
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
