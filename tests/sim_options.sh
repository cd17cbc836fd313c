#!/usr/bin/env bash
# rack-sim and its own inputs: numbers out of range or not numbers are refused with a message
# and status 2; --link never replaces what stands at its path, and removes only its own link.
#
# sim_options.sh SIM
set -euo pipefail
sim=${1:?the rack-sim program}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

for arguments in "--interval 0" "--interval -5" "--interval 1e400" "--start-temp nan" \
    "--start-temp inf" "--seed 1.5" "--seed 4294967296" "--pace -1" "--humidity abc" \
    "--vanish-after -1" "--presence-every 2.5"; do
    # shellcheck disable=SC2086
    status=0
    timeout 5 "$sim" $arguments >"$work/out" 2>"$work/err" || status=$?
    [[ $status -eq 2 ]] || fail "$arguments: status $status"
    grep -q "^rack-sim: --" "$work/err" || fail "$arguments: no message: $(cat "$work/err")"
    [[ ! -s "$work/out" ]] || fail "$arguments: printed a device"
done

echo keep >"$work/file"
status=0
timeout 5 "$sim" --link "$work/file" >/dev/null 2>"$work/err" || status=$?
[[ $status -eq 2 && $(cat "$work/file") == keep ]] || fail "--link replaced a file (status $status)"
ln -s /dev/null "$work/other-link"
timeout 5 "$sim" --link "$work/other-link" >/dev/null 2>&1 || true
[[ $(readlink "$work/other-link") == /dev/null ]] || fail "--link replaced someone else's link"

# Its own link is made, and removed when it ends.
"$sim" --link "$work/tty" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do [[ -s "$work/out" ]] && break; sleep 0.02; done
[[ $(readlink "$work/tty") == "$(head -n 1 "$work/out")" ]] || fail "no link to the device"
kill -TERM "$pid"
wait "$pid" || fail "rack-sim did not end cleanly on SIGTERM"
[[ ! -e "$work/tty" && ! -L "$work/tty" ]] || fail "its own link was left behind"

((failed == 0)) && echo "rack-sim refuses bad options and keeps to its own link"
exit $failed
