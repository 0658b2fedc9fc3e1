#!/bin/sh
# The cost of a scaled window on the display connection, on a private Xvfb:
#   - bytes the game sends the server per whole redraw and per piece move at
#     scales 1 to 4: wire_bytes (the game's own start-up, play screen, redraws
#     and moves, its pauses taken out) run through latency_proxy, which counts
#     the bytes each way; a run with N redraws (or moves) less a run with
#     none, over N;
#   - the time from exec to the play screen over a link adding 20 ms each way
#     at scales 1 and 3 (startup_watch, as in measure-startup.sh).
# Usage: scripts/measure-scale.sh [runs, default 3] [depth, default 24]
set -e
. "$(dirname "$0")/measure-common.sh"
# The game's sound effects go to a device that drops them.
export ALSA_CONFIG_PATH="$root/support/alsa-null.conf"
runs=${1:-3}
depth=${2:-24}
prepare_run "$depth" wire_bytes startup_watch latency_proxy
bytes="$build/bench/wire_bytes"
watch="$build/drivers/startup_watch"

# Client-to-server and server-to-client bytes of one wire_bytes run:
# scale $1, $2 redraws, $3 moves.
count() {
    start_proxy 0
    DISPLAY=":$PROXY_DISPLAY" "$bytes" "$1" "$2" "$3" >/dev/null
    wait "$PROXY_PID" 2>/dev/null || true
    awk '/^bytes/ {print $3, $5}' "$PROXY_OUT"
}

redraws=100
moves=200
echo "Bytes per whole redraw and per piece move (two 16x48 copies), Xvfb depth $depth"
echo "scale  start-up+play screen (to server / from server)  per redraw  per move  (to the server)"
for scale in 1 2 3 4; do
    set -- $(count "$scale" 0 0)
    base_up=$1 base_down=$2
    set -- $(count "$scale" "$redraws" 0)
    r=$(( ($1 - base_up) / redraws ))
    set -- $(count "$scale" 0 "$moves")
    m=$(( ($1 - base_up) / moves ))
    echo "$scale $base_up $base_down $r $m" >>"$work/bytes"
    printf '%5s  %12s / %-12s                     %10s  %8s\n' "$scale" "$base_up" "$base_down" "$r" "$m"
done
awk 'NR == 1 {r1 = $4; m1 = $5} NR > 1 {printf "  scale %d: %.3f x the bytes of a redraw at 1, %.3f x of a move\n", $1, $4 / r1, $5 / m1}' "$work/bytes"

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "Time from exec to the play screen through a proxy adding 20 ms each way, $runs runs each (medians)"
for scale in 1 3; do
    i=0
    : >"$work/play.$scale"
    while [ $i -lt "$runs" ]; do
        start_proxy 20
        "$watch" ":$XVFB_DISPLAY" ":$PROXY_DISPLAY" zafi.pcx 60 ./xzafi --scale "$scale" | awk '{print $6}' >>"$work/play.$scale"
        wait "$PROXY_PID" 2>/dev/null || true
        i=$((i + 1))
    done
    printf '  scale %d: %s s\n' "$scale" "$(median <"$work/play.$scale")"
done
awk -v a="$(median <"$work/play.1")" -v b="$(median <"$work/play.3")" \
    'BEGIN {printf "  scale 3 takes %.3f x the time of scale 1 (the pauses before it are 8.000 s)\n", b / a}'
