#!/usr/bin/env bash
# The installed service as the package's system user: it writes its textfile into
# node_exporter's folder (which belongs to root, the package's ACL entry letting it write),
# readable by node_exporter; check_rack, run as nobody, reads it. Nobody else may write there.
#
# service_as_user.sh SERVICE SIM CHECK (as root, after the package is installed)
set -euo pipefail
service=${1:?the service}
sim=${2:?rack-sim}
check=${3:?check_rack}
folder=/var/lib/prometheus/node-exporter
metrics="$folder/rack-monitor-package-test.prom"
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work" "$metrics"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [[ -s $work/service.log ]] && tail -n 20 "$work/service.log"
    exit 1
}

[[ -d $folder ]] || { echo "no $folder (node_exporter is not installed): skipped"; exit 0; }
[[ $(stat -c %U:%G "$folder") == root:root ]] || fail "the folder's owner changed: $(stat -c %U:%G "$folder")"
# A probe of our own: removed again should the folder let it in.
probe="$folder/rack-monitor-package-test-nobody.prom"
[[ ! -e $probe ]] || fail "$probe is there already"
if runuser -u nobody -- touch "$probe" 2>/dev/null; then
    rm -f "$probe"
    fail "nobody may write into $folder"
fi

# setpriv runs the program itself (runuser would stand between it and its signals).
as_service_user=(setpriv --reuid=rack-monitor --regid=rack-monitor --init-groups)
"${as_service_user[@]}" "$sim" --interval 200 >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/sim.log ]] && break; sleep 0.05; done
device=$(head -n 1 "$work/sim.log")
[[ -e $device ]] || fail "rack-sim printed no device"

"${as_service_user[@]}" "$service" --device "$device" --metrics-file "$metrics" \
    --threshold 30 >"$work/service.log" 2>&1 &
service_pid=$!
pids+=("$service_pid")

line=
for _ in $(seq 100); do
    line=$(runuser -u nobody -- "$check" -f "$metrics" -w 90 -c 95 2>&1) && break
    sleep 0.1
done
[[ $line == "RACK OK - "*" C, "*" | temperature="*";90;95"* ]] || fail "check_rack said: $line"
[[ $(stat -c %U "$metrics") == rack-monitor ]] || fail "the textfile is not the service user's"
echo "$line"

kill -TERM "$service_pid"
status=0
wait "$service_pid" || status=$?
[[ $status -eq 0 ]] || fail "the service exited with status $status"
line=$(runuser -u nobody -- "$check" -f "$metrics") && fail "a stopped monitor is OK: $line"
[[ $line == "RACK CRITICAL - controller down" ]] || fail "check_rack after the stop: $line"
echo "as rack-monitor: textfile written in $folder, read by check_rack as nobody; stopped: $line"
