# Runs the real system: an X server when needed, rack-sim, and the monitor pointed at it.
# Sourced by script/run, the end-to-end tests and the benchmark. Everything it starts is
# ended when the sourcing shell exits.
#
# Needs MONITOR_BIN and SIM_BIN (the monitor and rack-sim), or BUILD_DIR, the build folder
# holding Solvek_p and sim/rack-sim.

MONITOR_BIN=${MONITOR_BIN:-$BUILD_DIR/Solvek_p}
SIM_BIN=${SIM_BIN:-$BUILD_DIR/sim/rack-sim}

harness_pids=()
harness_mounts=() # file systems mounted in harness_dir, unmounted before it goes
harness_dir=$(mktemp -d "${TMPDIR:-/tmp}/rack-harness.XXXXXX")

harness_cleanup() {
    local pid ours=()
    # Only what is still this shell's child: a PID that ended and was waited for long ago may
    # belong to another program by now.
    for pid in "${harness_pids[@]}"; do
        [[ $(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ') == "$BASHPID" ]] && ours+=("$pid")
    done
    for pid in "${ours[@]}"; do
        kill "$pid" 2>/dev/null || true
        # A stopped process (a test's SIGSTOP) acts on SIGTERM only once it runs again. Only
        # such a one is woken: a SIGCONT during the leak checker's scan at the exit, whose
        # tracer holds the threads, leaves the process spinning for ever.
        [[ $(ps -o stat= -p "$pid" 2>/dev/null) == T* ]] && kill -CONT "$pid" 2>/dev/null || true
    done
    for pid in "${ours[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    local mount
    for mount in "${harness_mounts[@]}"; do
        umount "$mount" 2>/dev/null || umount --lazy "$mount" 2>/dev/null || true
    done
    rm -rf "$harness_dir"
}
trap harness_cleanup EXIT
trap 'exit 130' INT TERM

# Further files a failure shows the end of, besides the monitor's output.
fail_logs=()

fail() {
    echo "FAIL: $*" >&2
    if [[ -s "$harness_dir/monitor.log" ]]; then
        echo "--- the monitor's output:" >&2
        tail -n 40 "$harness_dir/monitor.log" >&2
    fi
    local file
    for file in "${fail_logs[@]}"; do
        if [[ -s $file ]]; then
            echo "--- ${file#"$harness_dir/"}:" >&2
            tail -n 40 "$file" >&2
        fi
    done
    exit 1
}

# Seconds since the epoch, with fractions.
now() {
    date +%s.%N
}

# An X server of our own on a free display, for a machine without one.
start_xvfb() {
    local display_file="$harness_dir/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >"$harness_dir/xvfb.log" 2>&1 &
    XVFB_PID=$!
    harness_pids+=("$XVFB_PID")
    local waited=0
    while [[ ! -s "$display_file" ]]; do
        sleep 0.05
        ((waited++ < 200)) || fail "Xvfb did not start: $(cat "$harness_dir/xvfb.log")"
    done
    export DISPLAY=":$(head -n 1 "$display_file")"
    export QT_QPA_PLATFORM=xcb
    if [[ -z "${XDG_RUNTIME_DIR:-}" || ! -d "${XDG_RUNTIME_DIR:-}" ]]; then
        export XDG_RUNTIME_DIR="$harness_dir/runtime"
        mkdir -m 700 "$XDG_RUNTIME_DIR"
    fi
}

# start_sim LOG [rack-sim options]: sets SIM_PID and SIM_DEVICE.
start_sim() {
    local log=$1
    shift
    : >"$log" # emptied first, so that an old log is never read for the new one
    "$SIM_BIN" "$@" >>"$log" 2>&1 &
    SIM_PID=$!
    harness_pids+=("$SIM_PID")
    local waited=0
    until [[ -s "$log" ]]; do
        sleep 0.02
        ((waited++ < 250)) || fail "rack-sim did not start"
    done
    SIM_DEVICE=$(head -n 1 "$log")
    [[ -e "$SIM_DEVICE" ]] || fail "rack-sim printed no device: $SIM_DEVICE"
}

# start_monitor [device [monitor options]]: the monitor with COM1 on the device (the
# simulator's by default); sets MONITOR_PID and MONITOR_STARTED.
start_monitor() {
    local device=${1:-$SIM_DEVICE}
    shift || true
    MONITOR_STARTED=$(now)
    COM1_DEVICE=$device "$MONITOR_BIN" "$@" >"$harness_dir/monitor.log" 2>&1 &
    MONITOR_PID=$!
    harness_pids+=("$MONITOR_PID")
}

# The monitor's window, once it is mapped.
monitor_window() {
    timeout 10 xdotool search --sync --onlyvisible --name '^Brontal rack$' | head -n 1
}

# Presses "start" (75 x 25 at 323, 8 in the window) through the X server.
press_start() {
    local window
    window=$(monitor_window) || fail "the monitor window did not appear"
    [[ -n "$window" ]] || fail "the monitor window did not appear"
    xdotool mousemove --window "$window" 360 20 click 1
}

# wait_for_log LOG PATTERN SECONDS: waits for a line matching the extended regex.
wait_for_log() {
    local log=$1 pattern=$2 seconds=$3
    local deadline=$(($(date +%s) + seconds))
    until grep -qE "$pattern" "$log"; do
        (($(date +%s) < deadline)) || fail "no line matching '$pattern' in $log within ${seconds}s"
        sleep 0.05
    done
}

# wait_for_count LOG PATTERN COUNT SECONDS: waits for COUNT lines matching the extended regex.
wait_for_count() {
    local deadline=$(($(date +%s) + $4))
    until (($(grep -cE "$2" "$1") >= $3)); do
        (($(date +%s) < deadline)) || fail "not $3 lines matching '$2' in $1 within $4 s"
        sleep 0.02
    done
}

# expect_fan_dead_band LOG: waits until rack-sim's log shows the fan switched on and then off
# again (30 s for each), and fails unless each switch followed the temperature last reported
# before it: on at the threshold 60 or above, off only more than one below it.
expect_fan_dead_band() {
    local log=$1 deadline
    wait_for_log "$log" ' rx o fan=on' 30
    # Off again: a line "rx f fan=off" after the first "rx o fan=on".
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
}

# metric_value FILE NAME: the value of a sample in a metrics file (whatever its labels), or
# nothing.
metric_value() {
    awk -v name="$2" '$1 == name || index($1, name "{") == 1 { print $2 }' "$1" 2>/dev/null
}

# wait_for_exit PID SECONDS: waits for the process and sets EXIT_STATUS and EXITED_AT.
wait_for_exit() {
    local pid=$1 seconds=$2
    local deadline=$(($(date +%s) + seconds))
    while running "$pid"; do
        if (($(date +%s) >= deadline)); then
            kill "$pid" 2>/dev/null
            fail "process $pid did not end within ${seconds}s"
        fi
        sleep 0.02
    done
    EXITED_AT=$(now)
    EXIT_STATUS=0
    wait "$pid" || EXIT_STATUS=$?
}

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
    # Below the kernel's range of ports for outgoing connections: a port in that range may be a
    # client's at any moment (no listener answers there, yet a bind fails).
    local port lowest=10000 highest
    highest=$(($(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768) - 1))
    ((highest > lowest + 1000)) || highest=32767
    for _ in $(seq 1 50); do
        port=$((lowest + RANDOM % (highest - lowest + 1)))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    fail "no free port"
}

# Saves a picture of the monitor window.
screenshot() {
    import -window "$(monitor_window)" "$1"
}

# seconds_between A B: B - A, to milliseconds.
seconds_between() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'
}

# within VALUE LOW HIGH: true when LOW <= VALUE <= HIGH.
within() {
    awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'
}

# Kilobytes of memory the process holds now (resident set).
resident_kib() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0
}

# True while the process runs (an ended child of ours that is not yet collected does not).
running() {
    kill -0 "$1" 2>/dev/null && [[ "$(ps -o stat= -p "$1" 2>/dev/null)" != Z* ]]
}

# press_key_in WINDOW KEY: gives the window the keyboard focus and presses KEY there. A box
# can close between being found and being focused, and then xdotool's --sync waits 15 s for a
# focus that never comes; the wait is cut to a second, and the press is left out.
press_key_in() {
    timeout 1 xdotool windowfocus --sync "$1" key "$2" 2>/dev/null
}

# answer_boxes TITLE KEY SECONDS: answers every box with that title with KEY (for example
# alt+a for "&Abort") until the monitor ends or time is up; sets BOXES_ANSWERED to the
# number of different boxes answered. A box still showing a second after its answer is
# answered again; one that is closing meanwhile is left alone.
answer_boxes() {
    local title=$1 key=$2 seconds=$3
    local deadline=$(($(date +%s) + seconds)) window
    local -A answered_at=()
    while running "$MONITOR_PID" && (($(date +%s) < deadline)); do
        for window in $(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null); do
            local at=${answered_at[$window]:-0} now_us=${EPOCHREALTIME/./}
            ((now_us - at >= 1000000)) || continue
            press_key_in "$window" "$key" && answered_at[$window]=$now_us
        done
        sleep 0.05
    done
    BOXES_ANSWERED=${#answered_at[@]}
}
