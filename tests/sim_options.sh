#!/usr/bin/env bash
# rack-sim keeps the conventions of the other programs: --version, one status (2) with one
# message for every usage error, every option in its manual page; --link never replaces what
# stands at its path, says why a link cannot be made, and removes only its own link.
#
# sim_options.sh SIM MANUAL_PAGE VERSION
set -euo pipefail
sim=${1:?the rack-sim program}
manual=${2:?the manual page of rack-sim}
version=${3:?the version rack-sim reports}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

[[ $("$sim" --version) == "rack-sim $version" ]] || fail "--version: $("$sim" --version)"

# usage ARGUMENTS PATTERN: refused with status 2, one line matching PATTERN, no device printed.
usage() {
    local arguments=$1 pattern=$2 status=0
    timeout 30 "$sim" "${@:3}" >"$work/out" 2>"$work/err" || status=$?
    [[ $status -eq 2 ]] || fail "$arguments: status $status"
    [[ $(wc -l <"$work/err") -eq 1 ]] && grep -qE "^rack-sim: $pattern" "$work/err" ||
        fail "$arguments: not one line matching '$pattern': $(cat "$work/err")"
    [[ ! -s "$work/out" ]] || fail "$arguments: printed a device"
}
for arguments in "--interval 0" "--interval -5" "--interval 1e400" "--start-temp nan" \
    "--start-temp inf" "--seed 1.5" "--seed 4294967296" "--pace -1" "--humidity abc" \
    "--vanish-after -1" "--presence-every 2.5" "--switch-at 2" "--switch-at 100"; do
    # shellcheck disable=SC2086
    usage "$arguments" "--" $arguments
done
usage "--no-such-option" "Unknown option 'no-such-option'" --no-such-option
usage "--interval (no value)" "Missing value after '--interval'" --interval
usage "a stray argument" "unexpected argument 'extra'" extra
usage "--link ''" "--link needs a path" --link ''
usage "--link in a missing folder" "cannot make the link .*: No such file or directory" \
    --link "$work/missing/tty"

# Every option of --help is in the manual page.
options=$("$sim" --help | grep -oE '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+')
[[ -n $options ]] || fail "no options in --help"
for option in $options; do
    # The manual page writes each hyphen as \-.
    grep -qF -- "$(sed 's/-/\\-/g' <<<"$option")" "$manual" || fail "$option is not in the manual page"
done

echo keep >"$work/file"
usage "--link over a file" ".*already exists" --link "$work/file"
[[ $(cat "$work/file") == keep ]] || fail "--link replaced a file"
# Someone else's link, to a file of the test's own.
ln -s "$work/file" "$work/other-link"
usage "--link over a link" ".*already exists" --link "$work/other-link"
[[ $(readlink "$work/other-link") == "$work/file" && $(cat "$work/file") == keep ]] ||
    fail "--link replaced someone else's link"

# start_linked PATH: rack-sim with its link at PATH; sets pid once the link is there. The wait
# is long: a sanitizer build starting on two loaded cores can take seconds.
start_linked() {
    # The output of the rack-sim before goes first: the new one's redirection may come after
    # the wait below has begun, and must not find the old device's line there.
    rm -f "$work/out"
    "$sim" --link "$1" >"$work/out" 2>&1 &
    pid=$!
    for _ in $(seq 1 1000); do [[ -s "$work/out" ]] && break; sleep 0.02; done
    [[ $(readlink "$1") == "$(head -n 1 "$work/out")" ]] || fail "no link to the device at $1"
}

# Its own link is made, and removed when it ends: stopped, or its terminal closed.
for signal in TERM HUP; do
    start_linked "$work/tty"
    kill -"$signal" "$pid"
    wait "$pid" || fail "rack-sim did not end cleanly on SIG$signal"
    [[ ! -e "$work/tty" && ! -L "$work/tty" ]] || fail "its own link was left behind after SIG$signal"
done

# Under nohup (SIGHUP ignored from the start) a hang-up leaves it running.
rm -f "$work/out"
nohup "$sim" --link "$work/tty" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 1 1000); do [[ -s "$work/out" ]] && break; sleep 0.02; done
kill -HUP "$pid"
sleep 0.3
kill -0 "$pid" 2>/dev/null || fail "rack-sim under nohup ended on SIGHUP"
kill -TERM "$pid"
wait "$pid" || fail "rack-sim did not end cleanly on SIGTERM"
[[ ! -L "$work/tty" ]] || fail "its own link was left behind under nohup"

# What someone puts at the link's path during the run survives its end: a file, or their own
# link to the same device.
start_linked "$work/tty"
device=$(head -n 1 "$work/out")
echo mine >"$work/replacement"
mv -f "$work/replacement" "$work/tty"
kill -TERM "$pid"
wait "$pid" || fail "rack-sim did not end cleanly on SIGTERM"
[[ -f "$work/tty" && $(cat "$work/tty") == mine ]] || fail "a file put at its link's path was removed"
rm -f "$work/tty"
start_linked "$work/tty"
device=$(head -n 1 "$work/out")
ln -sfn "$device" "$work/theirs"
mv -fT "$work/theirs" "$work/tty"
kill -TERM "$pid"
wait "$pid" || fail "rack-sim did not end cleanly on SIGTERM"
[[ -L "$work/tty" ]] || fail "someone else's link to the same device was removed"

((failed == 0)) && echo "rack-sim keeps to the conventions and to its own link"
exit $failed
