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
prepare_play_and_pause "$@"

write_capture_conf "$work/capture.conf" "$work/capture.wav"
echo "Processor use of the game in play and paused, Xvfb depth $depth, $(nproc) processors, $secs s each"
for sound in off on; do
    if [ "$sound" = on ]; then conf="$work/capture.conf"; else conf="$work/no-such.conf"; fi
    play_and_pause "sound $sound" "$secs" ALSA_CONFIG_PATH="$conf"
done
