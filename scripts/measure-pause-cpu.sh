#!/bin/sh
# Measures the processor time the game uses while a round is paused, beside
# the same game in play, on a private Xvfb: once the play screen is up, the
# game plays unattended for N seconds, then keysend taps P and, a second
# later, the pause is sampled for N seconds.  Sampled from /proc/<pid>: all
# the process's threads by schedstat (nanoseconds) and utime + stime (clock
# ticks).  Made with sound off (ALSA finds no configuration) and on (the file
# plugin over the null device, as in measure-cpu.sh).
# Usage: scripts/measure-pause-cpu.sh [seconds, default 10] [depth, default 24]
set -e
. "$(dirname "$0")/measure-common.sh"
secs=${1:-10}
depth=${2:-24}
prepare_run "$depth" keysend

write_capture_conf "$work/capture.conf" "$work/capture.wav"
echo "Processor use of the game in play and paused, Xvfb depth $depth, $(nproc) processors, $secs s each"
for sound in off on; do
    if [ "$sound" = on ]; then conf="$work/capture.conf"; else conf="$work/no-such.conf"; fi
    ALSA_CONFIG_PATH="$conf" DISPLAY=":$XVFB_DISPLAY" ./xzafi >/dev/null 2>&1 &
    game=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $game"
    sleep 8   # score table and title: 2.8 + 4.8 s
    echo "  sound $sound, in play: $(share "$game" "$secs")"
    "$build/drivers/keysend" ":$XVFB_DISPLAY" 1 1 p >/dev/null
    sleep 1
    echo "  sound $sound, paused:  $(share "$game" "$secs")"
    if ! kill -0 "$game" 2>/dev/null; then echo "the game ended during the pause" >&2; exit 1; fi
    kill "$game" 2>/dev/null || true
    wait "$game" 2>/dev/null || true
done
