#!/bin/sh
# Measures the processor time the game uses with a gamepad connected and
# left alone, beside the same game with none, on a private Xvfb, sound off:
# in play (unattended) and paused.  The pad is a FIFO the library reads as
# a recorded pad stream (TALO_ENTRADAS), held open and never written: a pad
# that sends nothing.  Sampled from /proc/<pid> as measure-pause-cpu.sh does.
# Usage: scripts/measure-pad-cpu.sh [seconds, default 10] [depth, default 24]
set -e
. "$(dirname "$0")/measure-common.sh"
prepare_play_and_pause "$@"

mkdir "$work/nopads" "$work/pads"
mkfifo "$work/pads/.event0"
exec 3<>"$work/pads/.event0"
mv "$work/pads/.event0" "$work/pads/event0"
echo "Processor use of the game with no pad and with an idle pad, Xvfb depth $depth, $(nproc) processors, $secs s each"
for pads in nopads pads; do
    play_and_pause "$pads" "$secs" TALO_ENTRADAS="$work/$pads" ALSA_CONFIG_PATH="$work/no-such.conf"
done
exec 3>&-
