#!/bin/sh
# Kills the game at random moments around saving its high-score table and
# checks that "zafi.pun" is always exactly the old or the new table.
#   1. kill_test: the game's save function in a child process, SIGKILLed at
#      random microseconds, 300 times (a few seconds).
#   2. The real game under Xvfb, played to its name entry, killed 0-6 ms
#      after Return; RUNS times in WORKERS directories side by side (about
#      20 s per run).
# Stale temporaries "zafi.pun.*" left by killed saves are counted.
# Usage: scripts/killtest.sh [runs] [workers]   (defaults 200 and 10)
set -e
. "$(dirname "$0")/common.sh"
# The game's sound effects go to a device that drops them.
export ALSA_CONFIG_PATH="$root/support/alsa-null.conf"
runs=${1:-200}
workers=${2:-10}
install_packages test
dir=$root/build-rel
build_preset soak xzafi game_data kill_test soakdriver

echo "== the save function, killed"
(cd "$dir/tests" && ./kill_test)

echo "== the game, killed around its save: $runs runs in $workers directories"
work=$(mktemp -d "${TMPDIR:-/tmp}/killtest.XXXXXX")
w=0
while [ $w -lt "$workers" ]; do
    n=$((runs / workers))
    [ $w -lt $((runs % workers)) ] && n=$((n + 1))
    mkdir -p "$work/$w"
    cp "$dir/run/zafi.pcx" "$dir/run/topaz.fon" "$work/$w/"
    "$dir/drivers/soakdriver" kill "$n" "$dir/run/xzafi" "$work/$w" "$((w + 1))" \
        >"$work/$w.out" 2>"$work/$w.err" &
    w=$((w + 1))
done
status=0
wait || status=1
w=0
while [ $w -lt "$workers" ]; do
    cat "$work/$w.out" "$work/$w.err"
    grep -q '^ok kill' "$work/$w.out" || status=1
    w=$((w + 1))
done
temps=$(find "$work" -name 'zafi.pun.*' | wc -l)
echo "stale temporaries left by killed saves: $temps"
if [ $status -eq 0 ]; then
    rm -rf "$work"
    echo "killtest: ok"
else
    echo "killtest: FAIL (directories kept in $work)"
fi
exit $status
