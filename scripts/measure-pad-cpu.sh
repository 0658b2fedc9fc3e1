#!/bin/sh
# Measures the processor time the game uses with a gamepad connected and
# left alone, beside the same game with none, on a private Xvfb, sound off:
# in play (unattended) and paused.  The pad is a FIFO the library reads as
# a recorded pad stream (TALO_ENTRADAS), held open and never written: a pad
# that sends nothing.  Sampled from /proc/<pid> as measure-pause-cpu.sh does.
# Usage: scripts/measure-pad-cpu.sh [seconds, default 10] [depth, default 24]
set -e
. "$(dirname "$0")/measure-common.sh"
secs=${1:-10}
depth=${2:-24}
prepare_run "$depth" keysend

mkdir "$work/nopads" "$work/pads"
mkfifo "$work/pads/.event0"
exec 3<>"$work/pads/.event0"
mv "$work/pads/.event0" "$work/pads/event0"
echo "Processor use of the game with no pad and with an idle pad, Xvfb depth $depth, $(nproc) processors, $secs s each"
for pads in nopads pads; do
    TALO_ENTRADAS="$work/$pads" ALSA_CONFIG_PATH="$work/no-such.conf" DISPLAY=":$XVFB_DISPLAY" ./xzafi >/dev/null 2>&1 &
    game=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $game"
    sleep 8   # score table and title: 2.8 + 4.8 s
    echo "  $pads, in play: $(share "$game" "$secs")"
    "$build/drivers/keysend" ":$XVFB_DISPLAY" 1 1 p >/dev/null
    sleep 1
    echo "  $pads, paused:  $(share "$game" "$secs")"
    kill "$game" 2>/dev/null || true
    wait "$game" 2>/dev/null || true
done
exec 3>&-
