#!/bin/sh
# Measures the game's recording and replay on a private Xvfb, sound off (ALSA
# finds no configuration):
#   - the recording's size per minute of play: the game unattended (score
#     table, title, play until the well is full, game over, and on) and
#     played (once the play screen is up, keysend taps 7, 8, 9 and space, 6
#     a second), each for the given time, then ended by Escape;
#   - the game's processor use in the same runs, each made without and with
#     --record, sampled from /proc/<pid> every second as measure-cpu.sh does;
#   - the played recording replayed at its pace and fast: each one's time from
#     exec to its end against the recorded game's, and its account.
# The score file holds five scores no such game reaches, so there is no name
# entry.
# Usage: scripts/measure-replay.sh [seconds, default 60] [depth, default 24]
set -e
. "$(dirname "$0")/measure-common.sh"
secs=${1:-60}
depth=${2:-24}
prepare_run "$depth" keysend

# Starts the game with arguments $2... (sets game, started); with $1 "played"
# keysend plays it once the title has passed.  Samples it for secs seconds
# into sample-$tag.txt, then Escape ends it (sets ended).
run_game() {
    how=$1
    shift
    started=$(now_ms)
    ALSA_CONFIG_PATH="$work/no-such.conf" DISPLAY=":$XVFB_DISPLAY" ./xzafi "$@" >/dev/null 2>&1 &
    game=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $game"
    if [ "$how" = played ]; then
        sleep 8   # score table and title: 2.8 + 4.8 s
        "$build/drivers/keysend" ":$XVFB_DISPLAY" "$secs" 6 >/dev/null &
        keys=$!
        CLEANUP_PIDS="$CLEANUP_PIDS $keys"
        sample "$game" "$secs" >"$work/sample-$tag.txt"
        wait "$keys" 2>/dev/null || true
    else
        sample "$game" "$secs" >"$work/sample-$tag.txt"
    fi
    "$build/drivers/keysend" ":$XVFB_DISPLAY" 0.3 4 Escape >/dev/null
    wait "$game" 2>/dev/null || true
    ended=$(now_ms)
}

# Bytes a minute of a recording of $1 bytes made in $2 milliseconds.
per_minute() { awk -v b="$1" -v ms="$2" 'BEGIN { printf "%.0f bytes a minute (%.2f MB an hour; %d bytes in %.1f s)", b / ms * 60000, b / ms * 3600000 / 1e6, b, ms / 1000 }'; }

echo "Recording and replay of the game, Xvfb depth $depth, $(nproc) processors, $secs s a run, sound off"

for how in unattended played; do
    for rec in without with; do
        tag=$how-$rec
        if [ $rec = with ]; then
            run_game $how --record "$work/$how.rec"
            eval "${how}_ms=$((ended - started))"
        else
            run_game $how
        fi
        report "$how, $rec --record:" "$work/sample-$tag.txt"
    done
    echo "  recording, $how: $(per_minute "$(stat -c %s "$work/$how.rec")" "$((ended - started))")"
done

# The played recording replayed: the pace's time against the recording's.
for mode in pace fast; do
    extra=""
    [ $mode = fast ] && extra=--fast
    t0=$(now_ms)
    ALSA_CONFIG_PATH="$work/no-such.conf" DISPLAY=":$XVFB_DISPLAY" ./xzafi --replay "$work/played.rec" $extra \
        >"$work/replay-$mode.out" 2>"$work/replay-$mode.err" || echo "  the replay ended with status $?"
    t1=$(now_ms)
    awk -v r="$((t1 - t0))" -v g="$played_ms" -v m="$mode" 'BEGIN {
        printf "  replay at %s: %.2f s against %.2f s recorded (%+.2f s, %.4fx)\n", m == "pace" ? "its pace" : "once, fast", r / 1000, g / 1000, (r - g) / 1000, r / g }'
    echo "    $(grep repeticion "$work/replay-$mode.out")"
    grep repeticion "$work/replay-$mode.err" | sed 's/^/    /' || true
done
