#!/bin/sh
# Measures the processor time the game uses on a private Xvfb, sampling
# /proc/<pid>/stat (utime + stime) every second:
#   - 60 s unattended from exec: score table, title, play until the well is
#     full, game over, score table again (the score file holds five scores no
#     such game reaches, so there is no name entry), and on;
#   - 60 s of play with keys: once the play screen is up, keysend taps 7, 8, 9
#     and space (6 a second) through XTest.
# Reports the average over the run and the worst second, as a share of one
# core, for the game and for the X server.
# Usage: scripts/measure-cpu.sh [seconds, default 60] [depth, default 24]
set -e
. "$(dirname "$0")/measure-common.sh"
secs=${1:-60}
depth=${2:-24}
build_tools keysend
start_xvfb "$depth"
make_work_dir
cd "$work"
hz=$(getconf CLK_TCK)

ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null; }
# Processor time in nanoseconds, a finer cross-check of the tick counts.
runtime_ns() { awk '{print $1}' "/proc/$1/schedstat" 2>/dev/null; }

# Samples the game ($1) and the server once a second for $2 seconds; prints
# one line per second: game ticks, server ticks, nanoseconds elapsed.
sample() {
    r0=$(runtime_ns "$1")
    s0=$(date +%s%N)
    g0=$(ticks "$1")
    x0=$(ticks "$XVFB_PID")
    t0=$(date +%s%N)
    n=0
    while [ $n -lt "$2" ]; do
        sleep 1
        t=$(date +%s%N)
        g=$(ticks "$1") || break
        [ -z "$g" ] && break
        x=$(ticks "$XVFB_PID")
        echo "$((g - g0)) $((x - x0)) $((t - t0))"
        g0=$g
        x0=$x
        t0=$t
        n=$((n + 1))
    done
    r1=$(runtime_ns "$1")
    s1=$(date +%s%N)
    [ -n "$r1" ] && echo "# runtime $((r1 - r0)) $((s1 - s0))"
    true
}

report() {
    awk -v hz="$hz" -v label="$1" '/^# runtime/ { rt = $3 / $4 * 100; next } {
        g = $1 / hz / ($3 / 1e9) * 100; x = $2 / hz / ($3 / 1e9) * 100
        if (g > gmax) gmax = g; if (x > xmax) xmax = x
        gs += $1; xs += $2; t += $3; n++ }
    END { printf "  %-22s game: average %.2f%% of one core (%.3f%% by schedstat), worst second %.0f%%   X server: average %.2f%%, worst second %.0f%%   (%d s)\n",
        label, gs / hz / (t / 1e9) * 100, rt, gmax, xs / hz / (t / 1e9) * 100, xmax, n }' "$2"
}

echo "Processor use of the game, Xvfb depth $depth, $(nproc) processors, clock tick 1/$hz s"

DISPLAY=":$XVFB_DISPLAY" ./xzafi >/dev/null &
game=$!
CLEANUP_PIDS="$CLEANUP_PIDS $game"
sample "$game" "$secs" >"$work/unattended.txt"
kill "$game" 2>/dev/null || true
wait "$game" 2>/dev/null || true
report "unattended, $secs s:" "$work/unattended.txt"

DISPLAY=":$XVFB_DISPLAY" ./xzafi >/dev/null &
game=$!
CLEANUP_PIDS="$CLEANUP_PIDS $game"
sleep 8   # score table and title: 0.4 + 2.8 + 4.8 s
"$build/drivers/keysend" ":$XVFB_DISPLAY" "$secs" 6 >/dev/null &
keys=$!
CLEANUP_PIDS="$CLEANUP_PIDS $keys"
sample "$game" "$secs" >"$work/keys.txt"
wait "$keys" 2>/dev/null || true
kill "$game" 2>/dev/null || true
wait "$game" 2>/dev/null || true
report "played with keys, $secs s:" "$work/keys.txt"
echo "  per second (game ticks of 1/$hz s), unattended: $(awk '!/^#/ {printf "%s ", $1}' "$work/unattended.txt")"
echo "  per second (game ticks of 1/$hz s), with keys:  $(awk '!/^#/ {printf "%s ", $1}' "$work/keys.txt")"
