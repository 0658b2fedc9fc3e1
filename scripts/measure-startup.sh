#!/bin/sh
# Measures the game's start-up on a private Xvfb, directly and through a
# proxy that adds 20 ms to each direction of the display connection:
#   - the real game, watched from outside: when its window is mapped, when
#     the first picture shows and when the play screen shows (from exec);
#   - startup_steps, the same library calls without the game's pauses, timed
#     step by step, with the library's batched colour allocation and with
#     one XAllocColor per colour (the baseline).
# The game's pauses before the play screen are fixed: 0.4 s after mapping,
# 2.8 s with the score table, 3 x 1.6 s of title; each pause can end up to
# 10 ms early (the clock steps in centiseconds).
# Usage: scripts/measure-startup.sh [runs, default 3] [depth, default 24] [scale]
#   scale: the game runs with --scale <scale> (without it, as a player
#   starts it with no options)
set -e
. "$(dirname "$0")/measure-common.sh"
runs=${1:-3}
depth=${2:-24}
game_args=""
[ -n "$3" ] && game_args="--scale $3"
build_tools startup_watch startup_steps latency_proxy
start_xvfb "$depth"
make_work_dir
cd "$work"
watch="$build/drivers/startup_watch"
steps="$build/bench/startup_steps"
log="$work/startup.log"

# One watched start of the game with DISPLAY=:$1; appends its three times.
watch_game() {
    "$watch" ":$XVFB_DISPLAY" ":$1" zafi.pcx 60 ./xzafi $game_args >>"$log.$2"
}

echo "Start-up of the game ${game_args:-without options}, $runs runs each, Xvfb depth $depth, $(nproc) processors"
i=0
while [ $i -lt "$runs" ]; do
    watch_game "$XVFB_DISPLAY" direct
    start_proxy 20
    watch_game "$PROXY_DISPLAY" proxy
    wait "$PROXY_PID" 2>/dev/null || true
    i=$((i + 1))
done

# Median of column $2 of file $1.
median() { awk -v c="$2" '{print $c}' "$1" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
for kind in direct proxy; do
    printf '  game, %-6s  mapped %s s  first picture %s s  play screen %s s  (medians)\n' "$kind" \
        "$(median "$log.$kind" 2)" "$(median "$log.$kind" 4)" "$(median "$log.$kind" 6)"
done
awk -v d="$(median "$log.direct" 6)" -v p="$(median "$log.proxy" 6)" \
    -v fd="$(median "$log.direct" 4)" -v fp="$(median "$log.proxy" 4)" 'BEGIN {
    printf "  game, direct: play screen at %.3f s = 8.000 s of pauses (each may end up to 10 ms early) + the work\n", d
    printf "  game, direct: first picture at %.3f s = 0.400 s pause after mapping + %.0f ms\n", fd, (fd - 0.4) * 1000
    printf "  the proxy adds %.3f s to the first picture and %.3f s to the play screen (target: at most 1 s)\n", fp - fd, p - d }'

echo "Library start-up calls without the game's pauses (startup_steps):"
for mode in batched per-call; do
    flag=""
    [ "$mode" = per-call ] && flag="--per-call"
    DISPLAY=":$XVFB_DISPLAY" "$steps" $flag >"$log.steps.$mode.direct"
    start_proxy 20
    DISPLAY=":$PROXY_DISPLAY" "$steps" $flag >"$log.steps.$mode.proxy"
    wait "$PROXY_PID" 2>/dev/null || true
    for link in direct proxy; do
        awk -v m="$mode" -v l="$link" '/to the play screen/ {printf "  %-8s colours, %-6s: %8.1f ms to the play screen (pause after mapping taken out)\n", m, l, $1}' \
            "$log.steps.$mode.$link"
    done
done
echo "Step by step, batched, through the proxy (each step ends with an XSync: one round trip more):"
grep " ms " "$log.steps.batched.proxy" | sed "s/^/    /"
