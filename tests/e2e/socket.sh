#!/usr/bin/env bash
# The service's local socket against a real rack-monitord on rack-sim, with real clients (rackctl
# and raw connections):
#   protocol     the hello and the snapshot, a change pushed as it happens, a table of commands
#                and the one reply each gets (ok, invalid, unknown, malformed for no JSON or no
#                id), the client kept after each; a threshold set on the socket reaches every
#                client, the metrics file, the readings log and the fan at the next temperature;
#                the status of a silent controller says its figures are old; "stopping" last;
#   permissions  rackctl as a watcher (uid 65534) and as an operator (group rack-operator, made
#                for the test if missing): both watch, only the operator sets; one warning per
#                refused client; no service: status 3; usage errors: status 2;
#   stalled      a client that floods commands and never reads is dropped; one that falls behind
#                by more than the kernel holds, then reads, gets every line whole and in order
#                and stays; the fan commands go on with no gap over 1 s, and SIGTERM is acted on
#                within 1 s;
#   limits       8 clients of one user, the 9th told and closed; 32 in all, then only root, up
#                to 4 more; a line over 4 KiB answered and dropped; the fan commands go on;
#   persistence  a threshold set on the socket kept across a restart, a burst of changes
#                written a few times (strace), renamed over the file; other edits of the
#                configuration keep it, a changed threshold in it wins, --threshold always wins;
#                without a state folder one line says so; a full disk (as root) says so too;
#   stale        a socket left behind is removed at start; one that answers ends a second
#                service with status 2; a file that is no socket is left alone (status 2); with
#                no socket asked for, one line says none is served;
#   racks        two instances with systemd's $RUNTIME_DIRECTORY and $STATE_DIRECTORY: rackctl
#                lists them, asks for a name while two run, takes one by name, needs none when
#                one is left.
#
# socket.sh SERVICE SIM RACKCTL CASE
set -euo pipefail
SERVICE_BIN=${1:?the service program}
export SIM_BIN=${2:?the rack-sim program}
RACKCTL=${3:?rackctl}
case_name=${4:?the case}
export MONITOR_BIN=$SERVICE_BIN
# shellcheck source=script/lib/harness.sh
source "$(dirname "$0")/../../script/lib/harness.sh"
# A Python that other users may run too (not one under root's home).
python=/usr/bin/python3
[[ -x $python ]] || python=$(command -v python3)
client_script="$(dirname "$0")/../support/socket_client.py"
client() { "$python" "$client_script" "$@"; }

# Other users reach the socket through the test's folder.
chmod 755 "$harness_dir"
log="$harness_dir/sim.log"
metrics="$harness_dir/rack.prom"
readings="$harness_dir/readings.csv"
service_log="$harness_dir/monitor.log"
socket="$harness_dir/rack.socket"
state="$harness_dir/state"
mkdir -p "$state"
fail_logs+=("$log")

# start_service [options]: the service on rack-sim's device with the socket; sets SERVICE_PID.
start_service() {
    "$SERVICE_BIN" --device "$SIM_DEVICE" --rack r1 --socket "$socket" --metrics-file "$metrics" \
        --readings-log "$readings" "$@" >>"$service_log" 2>&1 &
    SERVICE_PID=$!
    MONITOR_PID=$SERVICE_PID
    harness_pids+=("$SERVICE_PID")
    local waited=0
    until [[ -S $socket ]] && grep -q 'serving the socket' "$service_log"; do
        running "$SERVICE_PID" || fail "the service ended at start"
        sleep 0.05
        ((waited++ < 200)) || fail "the service did not serve its socket"
    done
}

# stop_service: SIGTERM, acted on within a second, status 0.
stop_service() {
    local asked
    asked=$(now)
    kill -TERM "$SERVICE_PID"
    wait_for_exit "$SERVICE_PID" 10
    [[ $EXIT_STATUS == 0 ]] || fail "the service ended with status $EXIT_STATUS"
    within "$(seconds_between "$asked" "$EXITED_AT")" 0 1 || fail "SIGTERM took $(seconds_between "$asked" "$EXITED_AT") s"
}

# largest_fan_gap FROM TO: the largest gap between fan commands rack-sim received then.
largest_fan_gap() {
    awk -v a="$1" -v b="$2" '/ rx [of]( |$)/ && $1 > a && $1 < b {
            if (last != "" && $1 - last > max) max = $1 - last; last = $1 }
        END { printf "%.3f", max }' "$log"
}

# expect_fan_going FROM TO: fan commands all along, none more than 1 s apart.
expect_fan_going() {
    local gap count
    gap=$(largest_fan_gap "$1" "$2")
    count=$(awk -v a="$1" -v b="$2" '/ rx [of]( |$)/ && $1 > a && $1 < b' "$log" | wc -l)
    ((count >= 10)) || fail "only $count fan commands from $1 to $2"
    within "$gap" 0 1 || fail "a gap of $gap s between fan commands"
    echo "fan commands went on: $count, the largest gap ${gap} s"
}

# has_line FILE FILTER: whether a line of the file passes the jq filter.
has_line() {
    jq -s -e "any(.[]; $2)" "$1" >/dev/null
}

# The value of a sample in the metrics file, or nothing.
sample() { metric_value "$metrics" "$1"; }

# expect_threshold VALUE SOURCE: what rackctl --json status says.
expect_threshold() {
    local said
    said=$("$RACKCTL" --socket "$socket" --json status | jq -r '"\(.threshold.value) \(.threshold.source)"')
    [[ $said == "$1 $2" ]] || fail "the threshold is '$said', not '$1 $2'"
}

case $case_name in
protocol)
    # A temperature report every second (humidity between), so that a switch at the change
    # itself and one at the next temperature are far apart.
    start_sim "$log" --start-temp 50 --interval 500 --epoch --log-commands --seed 3
    start_service --threshold 60
    wait_for_log "$log" ' rx [of] fan=' 10
    # The table: a command line, and what its reply holds (a jq test of the reply with its id).
    # shellcheck disable=SC2016 # "$33" is a hexadecimal value, not an expansion
    commands=(
        '{"id":1,"command":"threshold","value":"52"}|.ok == true'
        '{"id":"two","command":"threshold","value":101}|.ok == false and .error == "invalid"'
        '{"id":3,"command":"threshold","value":"5x"}|.ok == false and .error == "invalid" and (.message | test("not a valid integer"))'
        '{"id":4,"command":"threshold","value":2.5}|.error == "invalid"'
        '{"id":5,"command":"threshold"}|.error == "invalid"'
        '{"id":6,"command":"reboot"}|.error == "unknown"'
        '{"id":7,"command":"threshold","value":"$33"}|.ok == true'
        '{"command":"threshold","value":50}|.error == "malformed" and (.message | test("has an .id."))'
        '{"id":9,"command":"threshold","value":"0x30"}|.ok == true'
    )
    input=
    for row in "${commands[@]}"; do input+="${row%%|*}"$'\n'; done
    # One line that is no JSON, between the others: answered, and the client stays.
    input+=$'this is no JSON\n{"id":10,"command":"threshold","value":48}\n'
    lines="$harness_dir/lines"
    client exchange "$socket" 2 <<<"$input" >"$lines"
    fail_logs+=("$lines")
    [[ $(sed -n 1p "$lines" | jq -r .type) == hello ]] || fail "no hello first"
    sed -n 1p "$lines" | jq -e --arg device "$SIM_DEVICE" '.protocol == "1.0" and .rack == "r1"
        and .device == $device and (.device_number | test("^[0-9]+:[0-9]+$"))
        and (.readings_log | endswith("readings.csv")) and (.may | index("threshold"))' >/dev/null ||
        fail "the hello: $(sed -n 1p "$lines")"
    sed -n 2p "$lines" | jq -e '.type == "snapshot" and .device.state == "open" and .controller.up
        and (.temperature | type) == "number" and (.fan == "on" or .fan == "off")
        and .threshold.value == 60 and .threshold.source == "the command line"' >/dev/null ||
        fail "the snapshot: $(sed -n 2p "$lines")"
    for row in "${commands[@]}"; do
        line=${row%%|*} test=${row#*|}
        id=$(jq -c '.id // null' <<<"$line")
        replies=$(jq -c --argjson id "$id" 'select(.type == "reply" and .id == $id)' "$lines")
        # Several lines have no id to answer with: each is told apart by its reply's message.
        [[ $id == null || $(wc -l <<<"$replies") == 1 ]] || fail "$line: not one reply but '$replies'"
        [[ $(jq -c "select($test)" <<<"$replies" | wc -l) == 1 ]] || fail "$line: the replies $replies"
    done
    has_line "$lines" '.type == "reply" and .id == null and (.message | test("no JSON"))' ||
        fail "no reply to the line that is no JSON"
    has_line "$lines" '.type == "reply" and .id == 10 and .ok' ||
        fail "the client was not kept after the line that is no JSON"
    # Each accepted change went out to this client, with its source.
    changes=$(jq -r 'select(.type == "threshold") | .value' "$lines" | tr '\n' ' ')
    [[ $changes == "52 51 48 " ]] || fail "the threshold lines: $changes"
    has_line "$lines" '.type == "temperature" or .type == "humidity"' ||
        fail "no figure pushed"
    grep -qE 'threshold 60 → 52 by uid 0 \(root\) on the socket' "$service_log" ||
        fail "the change was not logged with its source"

    # A flood of 40 commands at once: one reply each, those beyond the burst "busy".
    flood=
    for ((i = 1; i <= 40; i++)); do flood+="{\"id\":$i,\"command\":\"noop\"}"$'\n'; done
    client exchange "$socket" 2 <<<"$flood" >"$lines.flood"
    replies=$(jq -s '[.[] | select(.type == "reply")] | "\(length) \([.[].id] | unique | length) \([.[] | select(.error == "busy")] | length)"' -r "$lines.flood")
    read -r total distinct busy <<<"$replies"
    [[ $total == 40 && $distinct == 40 ]] || fail "40 commands got $total replies for $distinct ids"
    ((busy >= 10 && busy <= 20)) || fail "$busy of 40 commands at once were busy"
    has_line "$lines.flood" '.id == 20 and .error == "unknown"' || fail "the burst's 20th was not served"

    # A threshold under the temperature: the fan on at the next temperature, and every output
    # follows.
    "$RACKCTL" --socket "$socket" threshold 90 || fail "threshold 90 refused"
    set_at=$(now)
    deadline=$(($(date +%s) + 5))
    until awk -v t="$set_at" '$1 > t && / rx f( |$)/ { found = 1 } END { exit !found }' "$log"; do
        (($(date +%s) < deadline)) || fail "the fan did not go off under the threshold 90"
        sleep 0.1
    done
    # Set just after a temperature report has been read: the next one is most of a second away.
    reports=$(grep -cE ' tx [0-9]+ temperature=' "$log")
    wait_for_count "$log" ' tx [0-9]+ temperature=' $((reports + 1)) 5
    sleep 0.3
    "$RACKCTL" --socket "$socket" threshold 20 || fail "threshold 20 refused"
    set_at=$(now)
    deadline=$(($(date +%s) + 5))
    until first_on=$(awk -v t="$set_at" '$1 > t && / rx o( |$)/ { print $1; exit }' "$log") && [[ -n $first_on ]]; do
        (($(date +%s) < deadline)) || fail "the fan did not go on under the threshold 20"
        sleep 0.1
    done
    after_temperature=$(awk -v t="$set_at" '$1 > t && / tx [0-9]+ temperature=/ { print $1; exit }' "$log")
    [[ -n $after_temperature ]] || fail "no temperature came after the change"
    within "$first_on" "$after_temperature" "$(awk -v t="$after_temperature" 'BEGIN { printf "%.3f", t + 0.3 }')" ||
        fail "the fan went on at $first_on, the first temperature after the change came at $after_temperature"
    deadline=$(($(date +%s) + 5))
    until [[ $(sample rackmon_fan_threshold_celsius) == 20 ]]; do
        (($(date +%s) < deadline)) || fail "the metrics file's threshold is $(sample rackmon_fan_threshold_celsius)"
        sleep 0.1
    done
    # The log is written in batches.
    wait_for_log "$readings" ',20,r1$' 15

    # The controller silent: the status keeps the last figures, said to be old.
    kill -STOP "$SIM_PID"
    deadline=$(($(date +%s) + 6))
    until [[ $("$RACKCTL" --json status --socket "$socket" | jq .controller.up) == false ]]; do
        (($(date +%s) < deadline)) || fail "the controller was not down after the simulator stopped"
        sleep 0.2
    done
    said=$("$RACKCTL" status --socket "$socket")
    kill -CONT "$SIM_PID"
    grep -qE '^temperature: [0-9]+ °C \(the last report; the controller is down\)$' <<<"$said" ||
        fail "the status of a silent controller: $said"

    # A watcher hears the service stop.
    client exchange "$socket" 5 <<<"" >"$lines.watch" &
    watcher=$!
    sleep 0.5
    stop_service
    wait "$watcher" || true
    tail -n 2 "$lines.watch" | head -n 1 | jq -e '.type == "stopping"' >/dev/null ||
        fail "no stopping line last: $(tail -n 2 "$lines.watch")"
    [[ $(tail -n 1 "$lines.watch") == EOF ]] || fail "the connection did not end"
    [[ ! -e $socket ]] || fail "the socket was left behind"
    echo "the protocol's lines, $((${#commands[@]} + 1)) commands with one reply each, the threshold in every output"
    ;;

permissions)
    [[ $(id -u) == 0 ]] || { echo "skipped: needs root for setpriv and the group"; exit 77; }
    # Made here only if missing, and then removed here; another run may make it meanwhile.
    if ! getent group rack-operator >/dev/null && groupadd --system rack-operator 2>/dev/null; then
        trap 'groupdel rack-operator 2>/dev/null || true; harness_cleanup' EXIT
    fi
    getent group rack-operator >/dev/null || fail "no group rack-operator"
    operators=$(getent group rack-operator | cut -d: -f3)
    as_watcher=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    as_operator=(setpriv --reuid=65533 --regid=65533 --groups="$operators")
    start_sim "$log" --start-temp 50 --interval 200 --epoch
    start_service --threshold 60
    # A table: who, what, the status, what standard output or error holds.
    rows=(
        "watcher|status|0|threshold: +60"
        "watcher|--json status|0|\"source\":\"the command line\""
        "watcher|threshold 55|1|denied: only root and the group rack-operator"
        "watcher|threshold 56|1|denied"
        "operator|threshold 57|0|"
        "operator|threshold 150|1|invalid: the threshold 150 is not within 0 to 100"
        "operator|threshold abc|1|invalid: 'abc' is not a valid integer value"
        "operator|status|0|threshold: +57 °C \\(set by uid 65533 on the socket\\)"
        "root|threshold 58|0|"
        "root|threshold|2|threshold \\[RACK\\] N"
        "root|frobnicate|2|unknown command"
        "root|status a b|2|one rack at most"
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r who words status expected <<<"$row"
        case $who in
        watcher) runner=("${as_watcher[@]}") ;;
        operator) runner=("${as_operator[@]}") ;;
        root) runner=() ;;
        esac
        said=0
        # shellcheck disable=SC2086 # the words are split on purpose
        output=$("${runner[@]}" "$RACKCTL" --socket "$socket" $words 2>&1) || said=$?
        [[ $said == "$status" ]] || fail "$who: rackctl $words: status $said, not $status: $output"
        [[ -z $expected ]] || grep -qE "$expected" <<<"$output" || fail "$who: rackctl $words said: $output"
    done
    expect_threshold 58 "uid 0 (root) on the socket"
    # A watcher watches.
    watched="$harness_dir/watched"
    timeout 3 "${as_watcher[@]}" "$RACKCTL" --socket "$socket" watch >"$watched" || true
    grep -qE '^[0-9:.]+ (temperature|humidity) ' "$watched" || fail "the watcher saw no change: $(cat "$watched")"
    # One client refused three times: one warning, and the rest counted when it goes.
    printf '{"id":%d,"command":"threshold","value":40}\n' 1 2 3 |
        "${as_watcher[@]}" "$python" "$client_script" exchange "$socket" 1 >"$harness_dir/refused"
    [[ $(grep -c '"denied"' "$harness_dir/refused") == 3 ]] || fail "not three denials: $(cat "$harness_dir/refused")"
    sleep 0.3
    grep -q 'client uid 65534 (nobody): 2 more commands refused' "$service_log" ||
        fail "the further refusals were not counted: $(grep 65534 "$service_log")"
    # One warning per refused client, with the kernel's uid.
    [[ $(grep -c 'client uid 65534.* may only watch' "$service_log") == 3 ]] ||
        fail "the refusals' warnings: $(grep 'uid 65534' "$service_log")"
    grep -q 'threshold 60 → 57 by uid 65533 on the socket' "$service_log" || fail "the operator's change was not logged"
    # The group is checked when a client connects: a user whose login has the group's id only
    # as their own primary group is one too.
    setpriv --reuid=65533 --regid="$operators" --clear-groups "$RACKCTL" --socket "$socket" threshold 59 ||
        fail "a member by primary group was refused"
    stop_service
    said=0
    "$RACKCTL" --socket "$socket" status 2>/dev/null || said=$?
    [[ $said == 3 ]] || fail "with no service rackctl ended with status $said, not 3"
    # Something else at the socket that sends no lines at all: status 3 once a line is longer
    # than any of the service's could be, not a buffer that grows for ever. The talker says
    # how much it got rid of before rackctl hung up.
    $python -c '
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(1)
client, _ = server.accept()
sent = 0
try:
    while True:
        sent += client.send(b"x" * 65536)
except OSError:
    pass
print(sent)
' "$socket" >"$harness_dir/talker.sent" &
    talker=$!
    harness_pids+=("$talker")
    until [[ -S $socket ]]; do sleep 0.05; done
    said=0
    timeout 10 "$RACKCTL" --socket "$socket" status 2>"$harness_dir/talker.err" || said=$?
    wait "$talker" || true
    [[ $said == 3 ]] && grep -q 'sends no lines' "$harness_dir/talker.err" ||
        fail "against a socket that sends no lines: status $said, $(cat "$harness_dir/talker.err")"
    (($(cat "$harness_dir/talker.sent") < 8 * 1024 * 1024)) ||
        fail "rackctl read $(cat "$harness_dir/talker.sent") bytes without a line end"
    rm -f "$socket"
    echo "watchers watch, operators and root set, $(grep -c 'may only watch' "$service_log") refusal warnings"
    ;;

stalled)
    start_sim "$log" --start-temp 50 --interval 200 --epoch --log-commands
    start_service
    wait_for_log "$log" ' rx [of] fan=' 10
    from=$(now)
    said=$(client stall "$socket" 20)
    to=$(now)
    [[ $said == dropped* ]] || fail "the client that does not read was $said"
    grep -q 'client uid 0 (root) dropped: it does not read' "$service_log" || fail "no warning of the drop"
    # Still serving.
    "$RACKCTL" --socket "$socket" status >/dev/null || fail "no status after the drop"
    # Behind, with the changes pushed meanwhile queued after the replies, then caught up.
    caught_up=$(client lag "$socket" 12)
    [[ $caught_up == "replies 12 in order, "*", all JSON"$'\n'open ]] ||
        fail "a client that fell behind: $caught_up"
    sleep 1
    expect_fan_going "$from" "$(now)"
    # A second stalled client, and SIGTERM while it floods.
    client stall "$socket" 20 >/dev/null &
    sleep 0.3
    stop_service
    echo "the client that did not read was $said; SIGTERM on time; $(seconds_between "$from" "$to") s"
    ;;

limits)
    start_sim "$log" --start-temp 50 --interval 200 --epoch --log-commands
    start_service
    wait_for_log "$log" ' rx [of] fan=' 10
    from=$(now)
    holders=()
    # hold_as UID COUNT EXPECTED: COUNT connections as the user, held for 20 s; EXPECTED is
    # what the holder says.
    hold_as() {
        local out="$harness_dir/hold.$1.$RANDOM" runner=()
        [[ $1 == 0 ]] || runner=(setpriv --reuid="$1" --regid="$1" --clear-groups)
        "${runner[@]}" "$python" "$client_script" hold "$socket" "$2" 20 >"$out" &
        holders+=($!)
        harness_pids+=($!)
        local waited=0
        until [[ -s $out ]]; do
            sleep 0.05
            ((waited++ < 200)) || fail "the clients of uid $1 got no answer"
        done
        [[ $(cat "$out") == "$3" ]] || fail "uid $1, $2 clients: $(cat "$out"), not $3"
    }
    # The table: who connects how many times, and what comes of it.
    if [[ $(id -u) == 0 ]]; then
        hold_as 65534 9 "accepted 8 refused 1"
        hold_as 65533 8 "accepted 8 refused 0"
        hold_as 65532 8 "accepted 8 refused 0"
        hold_as 65531 9 "accepted 8 refused 1"
        hold_as 65530 1 "accepted 0 refused 1"
        hold_as 0 5 "accepted 4 refused 1"
    else
        hold_as "$(id -u)" 9 "accepted 8 refused 1"
    fi
    # Full: a client is told in one line, and closed.
    reply=$(client exchange "$socket" 5 <<<"" | tail -n 2)
    [[ $(id -u) != 0 ]] || [[ $(head -n 1 <<<"$reply" | jq -r '"\(.type) \(.error)"') == "error busy" && $(tail -n 1 <<<"$reply") == EOF ]] ||
        fail "a client over the limit got: $reply"
    if [[ $(id -u) == 0 ]]; then
        said=0
        output=$("$RACKCTL" --socket "$socket" status 2>&1) || said=$?
        [[ $said == 1 && $output == *"busy: the service takes no more clients"* ]] ||
            fail "rackctl on a full service: status $said, $output"
    fi
    for holder in "${holders[@]}"; do kill "$holder" 2>/dev/null || true; done
    # With the holders gone the slots are free again, once the service has seen them go.
    waited=0
    until "$RACKCTL" --socket "$socket" status >/dev/null 2>&1; do
        sleep 0.1
        ((waited++ < 100)) || fail "the slots were not free again 10 s after the holders went"
    done
    # A line over 4 KiB: an error reply, then the end.
    reply=$( (printf '{"id":1,"command":"threshold","value":"'; printf "%5000s" "" | tr " " 1; printf '"}\n') |
        client exchange "$socket" 5 | tail -n 2)
    [[ $(head -n 1 <<<"$reply" | jq -r '"\(.error) \(.message)"') == "malformed a line is at most 4096 bytes" ]] ||
        fail "the long line got: $reply"
    [[ $(tail -n 1 <<<"$reply") == EOF ]] || fail "the long line's client stayed"
    expect_fan_going "$from" "$(now)"
    stop_service
    echo "the limits kept, the long line answered and dropped"
    ;;

persistence)
    start_sim "$log" --start-temp 50 --interval 200 --epoch
    config="$harness_dir/rack7.conf"
    printf 'threshold = 60\n' >"$config"
    # The steps: the configuration's text, extra options, and the threshold and source after.
    step() {
        local text=$1 expected=$2 source=$3
        shift 3
        printf '%s' "$text" >"$config"
        start_service --config "$config" --state-dir "$state" "$@"
        expect_threshold "$expected" "$source"
        stop_service
    }
    start_service --config "$config" --state-dir "$state"
    expect_threshold 60 "the configuration"
    "$RACKCTL" --socket "$socket" threshold 52 || fail "threshold 52 refused"
    # A flood of changes is written at most once a second, each write a rename over the file.
    strace -qq -f -e trace=rename,renameat,renameat2 -o "$harness_dir/renames" -p "$SERVICE_PID" &
    tracer=$!
    sleep 0.5
    flood=
    for value in 40 41 42 43 44 45 46 47 48 49 50 51 53 54 55 56; do
        flood+="{\"id\":$value,\"command\":\"threshold\",\"value\":$value}"$'\n'
    done
    client exchange "$socket" 2.5 <<<"$flood" >/dev/null
    kill -INT "$tracer"
    wait "$tracer" || true
    renames=$(grep -c 'rack7.state' "$harness_dir/renames" || true)
    ((renames >= 1 && renames <= 4)) || fail "16 changes in a burst were written $renames times: $(cat "$harness_dir/renames")"
    jq -e '.threshold == 56' "$state/rack7.state" >/dev/null || fail "the last of the burst was not kept: $(cat "$state/rack7.state")"
    echo "16 changes in a burst: $renames writes"
    stop_service
    [[ -f $state/rack7.state ]] || fail "no state file: $(ls "$state")"
    jq -e '.threshold == 56 and .config_threshold == 60' "$state/rack7.state" >/dev/null ||
        fail "the state file: $(cat "$state/rack7.state")"
    step $'threshold = 60\n' 56 "the state file"
    step $'# another comment\nthreshold = 60\n' 56 "the state file"
    step $'threshold = 60\n' 45 "the command line" --threshold 45
    step $'threshold = 60\n' 56 "the state file"
    step $'threshold = 62\n' 62 "the configuration"
    # Without a threshold in the configuration it is the default, 60, and says so.
    step $'# none\n' 60 "default"
    # Without a state folder nothing is kept, and one line says so.
    : >"$service_log"
    start_service --config "$config"
    grep -q 'no state folder' "$service_log" || fail "no line about the missing state folder"
    stop_service
    # A state folder that is not there: status 2 with the reason, and nothing made.
    fresh="$harness_dir/fresh"
    mkdir -p "$fresh"
    said=0
    "$SERVICE_BIN" --device "$SIM_DEVICE" --rack r1 --socket "$fresh/socket" --metrics-file "$fresh/rack.prom" \
        --readings-log "$fresh/r.csv" --state-dir "$harness_dir/missing" >"$harness_dir/refused.log" 2>&1 || said=$?
    ((said == 2)) && grep -q "the state folder $harness_dir/missing does not exist" "$harness_dir/refused.log" ||
        fail "a missing state folder: status $said, $(cat "$harness_dir/refused.log")"
    [[ -z $(ls -A "$fresh") ]] || fail "a refused start left $(ls -A "$fresh")"
    # A state file that cannot be written (a folder stands at its path): the threshold is in
    # force all the same, and rackctl says that a restart would lose it.
    blocked="$harness_dir/blocked"
    mkdir -p "$blocked/rack7.state"
    printf 'threshold = 60\n' >"$config"
    start_service --config "$config" --state-dir "$blocked"
    said=0
    "$RACKCTL" --socket "$socket" threshold 44 2>"$harness_dir/kept.err" || said=$?
    ((said == 0)) && grep -q "cannot keep it over a restart: $blocked/rack7.state" "$harness_dir/kept.err" ||
        fail "a threshold that cannot be kept: status $said, $(cat "$harness_dir/kept.err")"
    expect_threshold 44 "uid $(id -u) ($(id -un)) on the socket"
    stop_service
    # A full disk under the state folder (a small file system of the test's own, as root): the
    # failed write is said, and no empty file takes the state file's place.
    full="$harness_dir/full"
    mkdir -p "$full"
    if [[ $(id -u) == 0 ]] && mount -t tmpfs -o size=4k tmpfs "$full" 2>/dev/null; then
        harness_mounts+=("$full")
        "$python" -c '
import sys
with open(sys.argv[1], "wb", buffering=0) as fill:
    try:
        while True:
            fill.write(b"x" * 4096)
    except OSError:
        pass' "$full/fill"
        start_service --config "$config" --state-dir "$full"
        said=0
        "$RACKCTL" --socket "$socket" threshold 45 2>"$harness_dir/full.err" || said=$?
        ((said == 0)) && grep -q "cannot keep it over a restart: $full/rack7.state: No space left on device" "$harness_dir/full.err" ||
            fail "a threshold on a full disk: status $said, $(cat "$harness_dir/full.err")"
        [[ ! -e $full/rack7.state ]] || fail "a state file of $(wc -c <"$full/rack7.state") bytes was put in place on a full disk"
        stop_service
        umount "$full"
    fi
    echo "the threshold kept across restarts, the configuration's rule and --threshold"
    ;;

stale)
    start_sim "$log" --start-temp 50 --interval 200 --epoch
    # A socket nobody listens on, as a crash leaves it.
    $python -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' "$socket"
    [[ -S $socket ]] || fail "no stale socket made"
    start_service
    grep -q "removed the stale socket $socket" "$service_log" || fail "the stale socket was not said to be removed"
    "$RACKCTL" --socket "$socket" status >/dev/null || fail "the new socket does not answer"
    # A second service on the same socket and metrics file: status 2, the first one untouched,
    # its metrics file too (not rewritten as the second's, controller down and no counts).
    said=0
    up='^rackmon_controller_up{rack="r1"} 1$'
    for ((waited = 0; waited < 100; waited++)); do
        grep -q "$up" "$metrics" && break
        sleep 0.05
    done
    grep -q "$up" "$metrics" || fail "the first service's metrics file never said up: $(head -c 300 "$metrics")"
    "$SERVICE_BIN" --device "$SIM_DEVICE" --rack r1 --socket "$socket" --metrics-file "$metrics" \
        >"$harness_dir/second.log" 2>&1 || said=$?
    [[ $said == 2 ]] || fail "a second service ended with status $said"
    grep -q 'another rack-monitord serves this rack' "$harness_dir/second.log" || fail "the second said: $(cat "$harness_dir/second.log")"
    grep -q "$up" "$metrics" ||
        fail "the refused second service rewrote the first's metrics file: $(head -c 300 "$metrics")"
    "$RACKCTL" --socket "$socket" status >/dev/null || fail "the first service's socket is gone"
    stop_service
    # Something else at the path is left alone.
    echo keep >"$socket"
    said=0
    "$SERVICE_BIN" --device "$SIM_DEVICE" --rack r2 --socket "$socket" >"$harness_dir/third.log" 2>&1 || said=$?
    [[ $said == 2 && $(cat "$socket") == keep ]] || fail "a file at the socket's path: status $said, $(cat "$harness_dir/third.log")"
    # No socket asked for, none under /run/rack-monitor for this name: one line, and it runs on.
    "$SERVICE_BIN" --device "$SIM_DEVICE" --rack "e2e-no-socket-$$" >"$service_log" 2>&1 &
    SERVICE_PID=$!
    harness_pids+=("$SERVICE_PID")
    wait_for_log "$service_log" 'controller up' 10
    [[ $(grep -c 'no socket served' "$service_log") == 1 ]] || fail "not one line about the socket"
    stop_service
    echo "the stale socket removed, a live one kept, a file left alone"
    ;;

racks)
    pids=()
    # Two instances as systemd starts them: their folders from $RUNTIME_DIRECTORY and
    # $STATE_DIRECTORY; rackctl finds them under its folder of racks.
    export RACK_MONITOR_RUN_DIR="$harness_dir/run"
    start_sim "$log" --start-temp 50 --interval 200
    first_device=$SIM_DEVICE
    start_sim "$harness_dir/sim2.log" --start-temp 30 --interval 200
    for rack in rackA rackB; do
        mkdir -p "$RACK_MONITOR_RUN_DIR/$rack" "$state/$rack"
        device=$first_device
        [[ $rack == rackB ]] && device=$SIM_DEVICE
        printf 'device = %s\n' "$device" >"$harness_dir/$rack.conf"
        RUNTIME_DIRECTORY="$RACK_MONITOR_RUN_DIR/$rack" STATE_DIRECTORY="$state/$rack" \
            "$SERVICE_BIN" --config "$harness_dir/$rack.conf" >"$harness_dir/$rack.log" 2>&1 &
        harness_pids+=($!)
        pids+=($!)
        fail_logs+=("$harness_dir/$rack.log")
    done
    for rack in rackA rackB; do wait_for_log "$harness_dir/$rack.log" 'serving the socket .*/'"$rack"'/socket' 10; done
    [[ $("$RACKCTL" list | tr '\n' ' ') == "rackA rackB " ]] || fail "rackctl list: $("$RACKCTL" list)"
    [[ $("$RACKCTL" --json list) == '["rackA","rackB"]' ]] || fail "rackctl --json list: $("$RACKCTL" --json list)"
    # A table: the arguments, the status, what the output holds.
    rows=(
        "status|2|several racks run; name one: rackA rackB"
        "threshold 45|2|several racks"
        "status rackA|0|rack: +rackA"
        "threshold rackB 45|0|"
        "--json status rackB|0|\"value\":45"
        "status rackC|3|no service answers"
        "status ../rackA|2|no rack's name"
        "--socket $RACK_MONITOR_RUN_DIR/rackA/socket status rackA|2|takes no rack with --socket"
        "--socket $RACK_MONITOR_RUN_DIR/rackA/socket threshold rackA 46|2|threshold N with --socket"
        "--socket $RACK_MONITOR_RUN_DIR/rackA/socket list|2|takes no --socket"
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r words status expected <<<"$row"
        said=0
        # shellcheck disable=SC2086 # the words are split on purpose
        output=$("$RACKCTL" $words 2>&1) || said=$?
        [[ $said == "$status" ]] || fail "rackctl $words: status $said, not $status: $output"
        [[ -z $expected ]] || grep -qE "$expected" <<<"$output" || fail "rackctl $words said: $output"
    done
    [[ $(jq -r .threshold "$state/rackB/rackB.state") == 45 ]] || fail "rackB's state: $(cat "$state/rackB/rackB.state")"
    [[ ! -e $state/rackA/rackA.state ]] || fail "rackA kept a threshold it was never given"
    # One rack left: it needs no name.
    kill -TERM "${pids[0]}"
    wait_for_exit "${pids[0]}" 5
    [[ ! -e $RACK_MONITOR_RUN_DIR/rackA/socket ]] || fail "rackA's socket was left behind"
    # Read whole first: grep -q would end the pipe early, and pipefail would take rackctl's
    # SIGPIPE for a failure.
    output=$("$RACKCTL" status 2>&1) || fail "rackctl status, one rack left: $output"
    grep -q 'rack: *rackB' <<<"$output" || fail "the one rack left was not found: $output"
    # rackA again by hand: without systemd's folders, it serves in the folder it finds under
    # the same folder of racks, and --mqtt-forget looks for it there.
    "$SERVICE_BIN" --config "$harness_dir/rackA.conf" >"$harness_dir/rackA-by-hand.log" 2>&1 &
    harness_pids+=($!)
    fail_logs+=("$harness_dir/rackA-by-hand.log")
    wait_for_log "$harness_dir/rackA-by-hand.log" "serving the socket $RACK_MONITOR_RUN_DIR/rackA/socket" 10
    [[ $("$RACKCTL" list | tr '\n' ' ') == "rackA rackB " ]] || fail "rackctl list, rackA by hand: $("$RACKCTL" list)"
    said=0
    output=$("$SERVICE_BIN" --config "$harness_dir/rackA.conf" --mqtt mqtt://127.0.0.1:9 \
        --mqtt-forget 2>&1) || said=$?
    ((said == 2)) && grep -q "service answers on $RACK_MONITOR_RUN_DIR/rackA/socket" <<<"$output" ||
        fail "--mqtt-forget beside rackA by hand: status $said: $output"
    echo "two instances from systemd's folders, rackctl finding and naming them; one by hand in its folder"
    ;;

*)
    fail "no case $case_name"
    ;;
esac
