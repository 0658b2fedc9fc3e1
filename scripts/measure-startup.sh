#!/bin/sh
# Measures the game's start-up on private Xvfbs: on a bare server, on one
# managed by twm, and through a proxy that adds 20 ms to each direction of
# the display connection:
#   - the real game, watched from outside: when its window is mapped, when
#     the first picture shows and when the play screen shows (from exec);
#   - startup_steps, the same library calls without the game's pauses, timed
#     step by step, with the library's batched colour allocation and with
#     one XAllocColor per colour (the baseline).
# The opening mode waits for the window to show (at most 0.4 s); the game's
# pauses before the play screen are fixed: 2.8 s with the score table, 3 x
# 1.6 s of title; each can end up to 10 ms early (the clock steps in
# centiseconds).
# Usage: scripts/measure-startup.sh [runs, default 5] [depth, default 24] [scale] [game dir]
#   scale: the game runs with --scale <scale> (empty: as a player starts it,
#   with no options)
#   game dir: another build of the game (xzafi, topaz.fon, zafi.pcx), e.g.
#   of an older commit, measured the same way in the same run, start by
#   start beside this tree's
set -e
. "$(dirname "$0")/measure-common.sh"
runs=${1:-5}
depth=${2:-24}
game_args=""
[ -n "$3" ] && game_args="--scale $3"
other=${4:+$(cd "$4" && pwd)}
export ALSA_CONFIG_PATH="$root/support/alsa-null.conf"
build_tools startup_watch startup_steps latency_proxy
start_xvfb "$depth" --wm
managed=$XVFB_DISPLAY
start_xvfb "$depth"
plain=$XVFB_DISPLAY
make_work_dir
games=this
mkdir "$work/this"
mv "$work/xzafi" "$work/topaz.fon" "$work/zafi.pcx" "$work/zafi.pun" "$work/this/"
if [ -n "$other" ]; then
    mkdir "$work/other"
    cp "$other/xzafi" "$other/topaz.fon" "$other/zafi.pcx" "$work/other/"
    cp "$work/this/zafi.pun" "$work/other/"
    games="this other"
fi
watch="$build/drivers/startup_watch"
steps="$build/bench/startup_steps"
log="$work/startup.log"

# One watched start of game $1 on display :$2, watched on :$3; appends its
# three times to log $4.
watch_game() {
    (cd "$work/$1" && "$watch" ":$3" ":$2" zafi.pcx 60 ./xzafi $game_args >>"$log.$1.$4")
}

echo "Start-up of the game ${game_args:-without options}, $runs runs each, Xvfb depth $depth, $(nproc) processors"
i=0
while [ $i -lt "$runs" ]; do
    for g in $games; do
        watch_game "$g" "$plain" "$plain" direct
        watch_game "$g" "$managed" "$managed" twm
        start_proxy 20
        watch_game "$g" "$PROXY_DISPLAY" "$plain" proxy
        wait "$PROXY_PID" 2>/dev/null || true
    done
    i=$((i + 1))
done

# Median of column $2 of file $1.
median() { awk -v c="$2" '{print $c}' "$1" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
for g in $games; do
    name="this tree"
    [ "$g" = other ] && name="$other"
    echo "Game of $name:"
    for kind in direct twm proxy; do
        printf '  %-6s  mapped %s s  first picture %s s  play screen %s s  (medians)\n' "$kind" \
            "$(median "$log.$g.$kind" 2)" "$(median "$log.$g.$kind" 4)" "$(median "$log.$g.$kind" 6)"
    done
    awk -v d="$(median "$log.$g.direct" 6)" -v p="$(median "$log.$g.proxy" 6)" \
        -v fd="$(median "$log.$g.direct" 4)" -v fw="$(median "$log.$g.twm" 4)" -v fp="$(median "$log.$g.proxy" 4)" 'BEGIN {
        printf "  direct: play screen at %.3f s (the table and the title pause 7.600 s, each may end up to 10 ms early)\n", d
        printf "  first picture %.0f ms after exec directly (target: 60 ms), %.0f ms under twm (target: 100 ms)\n", fd * 1000, fw * 1000
        printf "  the proxy adds %.3f s to the first picture and %.3f s to the play screen (target: at most 1 s)\n", fp - fd, p - d }'
done

echo "Library start-up calls without the game's pauses (startup_steps):"
cd "$work/this"
XVFB_DISPLAY=$plain
for mode in batched per-call; do
    flag=""
    [ "$mode" = per-call ] && flag="--per-call"
    DISPLAY=":$plain" "$steps" $flag >"$log.steps.$mode.direct"
    start_proxy 20
    DISPLAY=":$PROXY_DISPLAY" "$steps" $flag >"$log.steps.$mode.proxy"
    wait "$PROXY_PID" 2>/dev/null || true
    for link in direct proxy; do
        awk -v m="$mode" -v l="$link" '/to the play screen/ {printf "  %-8s colours, %-6s: %8.1f ms to the play screen\n", m, l, $1}' \
            "$log.steps.$mode.$link"
    done
done
echo "Step by step, batched, through the proxy (each step ends with an XSync: one round trip more):"
grep " ms " "$log.steps.batched.proxy" | sed "s/^/    /"
