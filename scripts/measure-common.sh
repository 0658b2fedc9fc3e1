# Shared by the measure-*.sh scripts (sourced, not run): building the game and
# the measuring tools, a private Xvfb (drivers/xvfb_server), a scratch copy
# of the game's files, and the processor time of a game sampled each second
# and reported.

. "$(dirname "$0")/common.sh"
build="$root/build-perf"
work=""
XVFB_PID=""
SERVER_PID=""
CLEANUP_PIDS=""
CLEANUP_FILES=""

# Release build of the game and the given tools in build-perf.
build_tools() {
    install_packages test
    build_preset perf xzafi xvfb_server scorefile "$@" >/dev/null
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

# Milliseconds of the wall clock.
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Processor time in nanoseconds of all of process $1's threads (schedstat), a
# finer cross-check of the tick counts; empty once the process has gone.
runtime_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { if (NR) print s }'; }

# Processor share of process $1 over $2 seconds: by schedstat, and by ticks.
share() {
    r0=$(runtime_ns "$1"); k0=$(ticks "$1"); t0=$(date +%s%N)
    sleep "$2"
    r1=$(runtime_ns "$1"); k1=$(ticks "$1"); t1=$(date +%s%N)
    awk -v r="$((r1 - r0))" -v k="$((k1 - k0))" -v t="$((t1 - t0))" -v hz="$hz" \
        'BEGIN { printf "%.3f%% of one core by schedstat (%.1f ms), %.2f%% by ticks (%d)", r / t * 100, r / 1e6, k / hz / (t / 1e9) * 100, k }'
}

# The start of a measurement in play and paused (play_and_pause): seconds
# each ($1, default 10) and the Xvfb's depth ($2, default 24) as secs and
# depth, and the run prepared with keysend, which taps the pause.
prepare_play_and_pause() {
    secs=${1:-10}
    depth=${2:-24}
    prepare_run "$depth" keysend
}

# Starts the game in the current directory on the Xvfb with the environment
# entries given after $1 (NAME=value), then prints its processor share in
# play, sampled for $2 s once the score table and title are over, and
# paused by P for as long, each line labelled $1.  Fails when the pause
# ended the game.
play_and_pause() {
    label=$1
    secs_each=$2
    shift 2
    env "$@" DISPLAY=":$XVFB_DISPLAY" ./xzafi >/dev/null 2>&1 &
    game=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $game"
    sleep 8   # score table and title: 2.8 + 4.8 s
    echo "  $label, in play: $(share "$game" "$secs_each")"
    "$build/drivers/keysend" ":$XVFB_DISPLAY" 1 1 p >/dev/null
    sleep 1
    echo "  $label, paused:  $(share "$game" "$secs_each")"
    if ! kill -0 "$game" 2>/dev/null; then echo "the game ended during the pause" >&2; exit 1; fi
    kill "$game" 2>/dev/null || true
    wait "$game" 2>/dev/null || true
}

# Processor time in nanoseconds of the game's audio thread (named
# talo-sonido), 0 without one.
audio_ns() {
    for t in /proc/"$1"/task/*; do
        [ "$(cat "$t/comm" 2>/dev/null)" = talo-sonido ] && { awk '{print $1}' "$t/schedstat"; return; }
    done
    echo 0
}

# Samples a game ($1) and the server once a second for $2 seconds; prints
# one line per second: game ticks, server ticks, nanoseconds elapsed, game
# and audio-thread nanoseconds by schedstat; then the schedstat totals.
sample() {
    r0=$(runtime_ns "$1")
    s0=$(date +%s%N)
    g0=$(ticks "$1")
    x0=$(ticks "$XVFB_PID")
    t0=$(date +%s%N)
    q0=$r0
    a0=$(audio_ns "$1")
    n=0
    while [ $n -lt "$2" ]; do
        sleep 1
        t=$(date +%s%N)
        g=$(ticks "$1") || break
        [ -z "$g" ] && break
        x=$(ticks "$XVFB_PID")
        q=$(runtime_ns "$1")
        a=$(audio_ns "$1")
        echo "$((g - g0)) $((x - x0)) $((t - t0)) $((q - q0)) $((a - a0))"
        g0=$g
        x0=$x
        t0=$t
        q0=$q
        a0=$a
        n=$((n + 1))
    done
    r1=$(runtime_ns "$1")
    s1=$(date +%s%N)
    [ -n "$r1" ] && echo "# runtime $((r1 - r0)) $((s1 - s0))"
    echo "# audio $(audio_ns "$1") $((s1 - s0))"
    true
}

report() {
    awk -v hz="$hz" -v label="$1" '/^# runtime/ { rt = $3 / $4 * 100; next } /^# audio/ { at = $3 / $4 * 100; an = $3; next } {
        g = $1 / hz / ($3 / 1e9) * 100; x = $2 / hz / ($3 / 1e9) * 100
        if (g > gmax) gmax = g; if (x > xmax) xmax = x
        gs += $1; xs += $2; t += $3; n++ }
    END { printf "  %-36s game: average %.2f%% of one core (%.3f%% by schedstat), worst second %.0f%%   X server: average %.2f%%, worst second %.0f%%   (%d s)\n",
        label, gs / hz / (t / 1e9) * 100, rt, gmax, xs / hz / (t / 1e9) * 100, xmax, n
        if (an > 0) printf "  %-36s audio thread: %.4f%% of one core by schedstat (%.1f ms)\n", "", at, an / 1e6 }' "$2"
}

# Writes to $1 an ALSA configuration whose default device is the file plugin
# over the null device, capturing into $2: every sample is made and written,
# paced by the clock as on a sound card.
write_capture_conf() {
    printf 'pcm.!default {\n  type file\n  slave.pcm { type null }\n  file "%s"\n  format wav\n}\n' "$2" >"$1"
}
