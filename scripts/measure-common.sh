# Shared by the measure-*.sh scripts (sourced, not run): building the game and
# the measuring tools, a private Xvfb (drivers/xvfb_server), and a scratch
# copy of the game's files.

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-perf"
work=""
XVFB_PID=""
SERVER_PID=""
CLEANUP_PIDS=""
CLEANUP_FILES=""

# Release build of the game and the given tools in build-perf.
build_tools() {
    "$root/scripts/setup-deps.sh"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALO_BENCH=ON >/dev/null
    cmake --build "$build" --target xzafi xvfb_server scorefile "$@" >/dev/null
}

cleanup() {
    for p in $CLEANUP_PIDS $SERVER_PID; do kill "$p" 2>/dev/null || true; done
    for p in $CLEANUP_PIDS $SERVER_PID; do wait "$p" 2>/dev/null || true; done
    [ -n "$work" ] && rm -rf "$work"
    for f in $CLEANUP_FILES; do rm -f "$f"; done
}
trap cleanup EXIT INT TERM

# Starts a private Xvfb at depth $1 on a free display (managed by twm when $2
# is --wm); sets XVFB_DISPLAY (the number), XVFB_PID (the server, whose
# processor time is measured) and SERVER_PID (the xvfb_server that keeps it;
# the server goes with it).  Each server started runs until the script ends.
start_xvfb() {
    fifo=$(mktemp -u /tmp/measure-xvfb.XXXXXX)
    mkfifo "$fifo"
    "$build/drivers/xvfb_server" "$1" 1024x768 $2 >"$fifo" &
    SERVER_PID=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $SERVER_PID"
    read -r XVFB_DISPLAY XVFB_PID <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$XVFB_DISPLAY" ]; then echo "Xvfb did not start" >&2; exit 1; fi
}

# A scratch directory with the game and its data files (from directory $1,
# default this tree's Release build), and a score file whose five scores
# (900000 each) no unattended or short game reaches, so a round ends in the
# score table and not in the name entry.
make_work_dir() {
    work=$(mktemp -d /tmp/measure-run.XXXXXX)
    from=${1:-$build/run}
    cp "$from/xzafi" "$from/topaz.fon" "$from/zafi.pcx" "$work/"
    "$build/drivers/scorefile" "$work/zafi.pun" 900000 900000 900000 900000 900000
}

# Starts the latency proxy (delay $1 ms) in front of the Xvfb on the first
# free display number from 100 above it; sets PROXY_PID, PROXY_DISPLAY and
# PROXY_OUT, the file that receives its byte counts when it ends.
start_proxy() {
    n=$((XVFB_DISPLAY + 100))
    tries=0
    while [ $tries -lt 50 ]; do
        out=$(mktemp /tmp/measure-proxy.XXXXXX)
        "$build/drivers/latency_proxy" "$n" "$XVFB_DISPLAY" "$1" 900 >"$out" 2>/dev/null &
        PROXY_PID=$!
        k=0
        while [ $k -lt 50 ] && ! grep -q ready "$out" && kill -0 "$PROXY_PID" 2>/dev/null; do
            sleep 0.02
            k=$((k + 1))
        done
        if grep -q ready "$out"; then
            PROXY_OUT=$out
            CLEANUP_FILES="$CLEANUP_FILES $out"
            PROXY_DISPLAY=$n
            CLEANUP_PIDS="$CLEANUP_PIDS $PROXY_PID"
            return 0
        fi
        rm -f "$out"
        wait "$PROXY_PID" 2>/dev/null || true
        n=$((n + 1))
        tries=$((tries + 1))
    done
    echo "no free display number for the proxy" >&2
    exit 1
}

# The usual start of a measurement of the game: the tools $2... built, a
# private Xvfb at depth $1, the scratch copy of the game (from directory $3
# when given) and the current directory there.
prepare_run() {
    depth_asked=$1
    shift
    build_tools "$@"
    start_xvfb "$depth_asked"
    make_work_dir "$game_dir"
    cd "$work"
}

# Processor time of process $1 in clock ticks (utime + stime); hz ticks a second.
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null; }

# Processor time in nanoseconds of all of process $1's threads (schedstat), a
# finer cross-check of the tick counts; empty once the process has gone.
runtime_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { if (NR) print s }'; }

# Writes to $1 an ALSA configuration whose default device is the file plugin
# over the null device, capturing into $2: every sample is made and written,
# paced by the clock as on a sound card.
write_capture_conf() {
    printf 'pcm.!default {\n  type file\n  slave.pcm { type null }\n  file "%s"\n  format wav\n}\n' "$2" >"$1"
}
