#!/usr/bin/env bash
# The monitor's textfile read by the real engine: rack-sim, the monitor with --start and
# --metrics-file, Debian's node_exporter (textfile collector only) and Prometheus scraping it
# every second, all on 127.0.0.1 and ended by the test. Prometheus must see the simulator's
# temperature, the fan switching at the threshold, and the controller going down.
#
# prometheus.sh MONITOR SIM
set -euo pipefail
MONITOR_BIN=${1:?the monitor program}
SIM_BIN=${2:?the rack-sim program}
source "$(dirname "$0")/../../script/lib/harness.sh"

log="$harness_dir/sim.log"
textfiles="$harness_dir/textfiles"
mkdir "$textfiles"
fail_logs=("$harness_dir/exporter.log" "$harness_dir/prometheus.log" "$textfiles/rack.prom")
start_xvfb
start_sim "$log" --start-temp 56 --interval 300 --presence-every 0
start_monitor "$SIM_DEVICE" --start --metrics-file "$textfiles/rack.prom"

exporter_port=$(free_port)
prometheus-node-exporter --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$textfiles" \
    --web.listen-address="127.0.0.1:$exporter_port" >"$harness_dir/exporter.log" 2>&1 &
harness_pids+=($!)

prometheus_port=$(free_port)
cat >"$harness_dir/prometheus.yml" <<CONFIG
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: rack
    static_configs:
      - targets: ['127.0.0.1:$exporter_port']
CONFIG
prometheus --config.file="$harness_dir/prometheus.yml" --storage.tsdb.path="$harness_dir/tsdb" \
    --web.listen-address="127.0.0.1:$prometheus_port" >"$harness_dir/prometheus.log" 2>&1 &
harness_pids+=($!)

api="http://127.0.0.1:$prometheus_port"
deadline=$(($(date +%s) + 30))
until curl -sf "$api/-/ready" >/dev/null; do
    (($(date +%s) < deadline)) || fail "Prometheus did not start: $(tail -5 "$harness_dir/prometheus.log")"
    sleep 0.2
done

# The value of an instant query with one result, or nothing.
value_of() {
    curl -sf --max-time 5 --get --data-urlencode "query=$1" "$api/api/v1/query" |
        sed -n 's/.*"value":\[[^,]*,"\([^"]*\)"\].*/\1/p'
}

# wait_for QUERY VALUE SECONDS
wait_for() {
    local deadline=$(($(date +%s) + $3)) seen
    until seen=$(value_of "$1") && [[ $seen == "$2" ]]; do
        (($(date +%s) < deadline)) || fail "$1 did not become $2 (last: ${seen:-none})"
        sleep 0.5
    done
}

wait_for rackmon_controller_up 1 30
wait_for rackmon_fan_on 0 30

# The temperature Prometheus holds is one the simulator sent in the last few seconds (the file
# takes a value that merely moves at most every 10 s).
for _ in 1 2 3; do
    seen=$(value_of rackmon_temperature_celsius)
    [[ -n $seen ]] || fail "no temperature in Prometheus"
    recent=$(awk -v now="$(awk '{ t = $1 } END { print t }' "$log")" \
        '/ tx [0-9]+ temperature=/ && $1 >= now - 13 { split($4, kv, "="); print kv[2] }' "$log")
    grep -qx "$seen" <<<"$recent" || fail "Prometheus has $seen, the simulator sent: $(echo $recent)"
    sleep 1.5
done

# The simulated rack warms to the threshold 60: the fan goes on.
wait_for rackmon_fan_on 1 40
grep -q ' rx o fan=on' "$log" || fail "Prometheus saw the fan on before the controller did"

# The controller falls silent: down within the watchdog's three seconds and a few scrapes.
kill -USR1 "$SIM_PID"
wait_for rackmon_controller_up 0 15
wait_for_exit "$MONITOR_PID" 15
[[ -z $(value_of rackmon_temperature_celsius) ]] || fail "a temperature is still shown after the end"
echo "Prometheus followed the temperature, saw the fan go on and the controller go down"
