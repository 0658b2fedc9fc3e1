#!/bin/sh
# Measures the processor time the game uses on a private Xvfb, sampling
# /proc/<pid>/stat (utime + stime) every second:
#   - 60 s unattended from exec: score table, title, play until the well is
#     full, game over, score table again (the score file holds five scores no
#     such game reaches, so there is no name entry), and on;
#   - 60 s of play with keys: once the play screen is up, keysend taps 7, 8, 9
#     and space (6 a second) through XTest;
#   - 60 s of play with the pointer moving over the window (100 moves a
#     second), which the play loop's sleep must not wake for.
# Each run is made twice: sound off (ALSA finds no configuration, so the
# library stays silent) and sound on (ALSA's default device is the file
# plugin over the null device: every sample is made and written, paced by
# the clock as on a sound card, into a capture file).
# Reports the average over the run and the worst second, as a share of one
# core, for the game and for the X server; the score table and title at the
# start of the unattended run (seconds 2 to 7, nothing sounds yet); and with
# sound on, the library's audio thread and the seconds of sound captured.
# Usage: scripts/measure-cpu.sh [seconds, default 60] [depth, default 24] [game dir]
#   game dir: another build of the game (xzafi, topaz.fon, zafi.pcx) to
#   measure instead of this tree's
set -e
. "$(dirname "$0")/measure-common.sh"
secs=${1:-60}
depth=${2:-24}
game_dir=$3
prepare_run "$depth" keysend

# The score table and title: seconds 2 to 7 of an unattended run (the play
# screen and its first effect come at 8 s).
report_title() {
    awk -v label="$1" '!/^#/ { n++; if (n >= 2 && n <= 7) { r += $4; a += $5; t += $3 } }
    END { printf "  %-36s game: average %.3f%% of one core by schedstat, audio thread %.3f ms (%.1f s)\n",
        label, r / t * 100, a / 1e6, t / 1e9 }' "$2"
}

# Seconds of sound in the capture file ($1): 16-bit mono at 48 kHz after a
# 44-byte header.
sound_seconds() {
    if [ -f "$1" ]; then awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", (b - 44) / 96000 }'; else echo 0; fi
}

echo "Processor use of the game, Xvfb depth $depth, $(nproc) processors, clock tick 1/$hz s"

capture="$work/capture.wav"
write_capture_conf "$work/capture.conf" "$capture"

for sound in off on; do
    if [ "$sound" = on ]; then conf="$work/capture.conf"; else conf="$work/no-such.conf"; fi

    rm -f "$capture"
    ALSA_CONFIG_PATH="$conf" DISPLAY=":$XVFB_DISPLAY" ./xzafi >/dev/null 2>&1 &
    game=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $game"
    sample "$game" "$secs" >"$work/unattended-$sound.txt"
    kill "$game" 2>/dev/null || true
    wait "$game" 2>/dev/null || true
    report "unattended, $secs s, sound $sound:" "$work/unattended-$sound.txt"
    report_title "table and title, sound $sound:" "$work/unattended-$sound.txt"
    [ "$sound" = on ] && echo "  sound captured: $(sound_seconds "$capture") s"

    # In play, keysend giving the game keys ($2) at $1 a second.
    played() {
        rm -f "$capture"
        ALSA_CONFIG_PATH="$conf" DISPLAY=":$XVFB_DISPLAY" ./xzafi >/dev/null 2>&1 &
        game=$!
        CLEANUP_PIDS="$CLEANUP_PIDS $game"
        sleep 8   # score table and title: 2.8 + 4.8 s
        "$build/drivers/keysend" ":$XVFB_DISPLAY" "$secs" "$1" $2 >/dev/null &
        keys=$!
        CLEANUP_PIDS="$CLEANUP_PIDS $keys"
        sample "$game" "$secs" >"$3"
        wait "$keys" 2>/dev/null || true
        kill "$game" 2>/dev/null || true
        wait "$game" 2>/dev/null || true
    }
    played 6 "" "$work/keys-$sound.txt"
    report "played with keys, $secs s, sound $sound:" "$work/keys-$sound.txt"
    [ "$sound" = on ] && echo "  sound captured: $(sound_seconds "$capture") s"
    played 100 pointer "$work/pointer-$sound.txt"
    report "pointer moving, $secs s, sound $sound:" "$work/pointer-$sound.txt"
    echo "  per second (game ticks of 1/$hz s), unattended: $(awk '!/^#/ {printf "%s ", $1}' "$work/unattended-$sound.txt")"
    echo "  per second (game ticks of 1/$hz s), with keys:  $(awk '!/^#/ {printf "%s ", $1}' "$work/keys-$sound.txt")"
done
