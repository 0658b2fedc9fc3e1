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

# Processor time in nanoseconds of the game's audio thread (named
# talo-sonido), 0 without one.
audio_ns() {
    for t in /proc/"$1"/task/*; do
        [ "$(cat "$t/comm" 2>/dev/null)" = talo-sonido ] && { awk '{print $1}' "$t/schedstat"; return; }
    done
    echo 0
}

# Samples the game ($1) and the server once a second for $2 seconds; prints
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
