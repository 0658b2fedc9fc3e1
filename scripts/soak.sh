#!/bin/sh
# Soak test: the real game under its own Xvfb for a long time with random
# keys (7, 8, 9, space, letters, BackSpace, Return; never Escape) and pointer
# motion, through rounds and name entries.  It must never die, its resident
# memory must not grow after the first minute, and "zafi.pun" must be a valid
# 68-byte table throughout.  VmRSS samples go to build-rel/soak-samples.txt.
# Usage: scripts/soak.sh [seconds]   (default 600)
set -e
. "$(dirname "$0")/common.sh"
# The game's sound effects go to a device that drops them.
export ALSA_CONFIG_PATH="$root/support/alsa-null.conf"
seconds=${1:-600}
install_packages test
dir=$root/build-rel
build_preset soak xzafi game_data soakdriver scorefile >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/soak.XXXXXX")
cp "$dir/run/zafi.pcx" "$dir/run/topaz.fon" "$work/"
"$dir/drivers/scorefile" "$work/zafi.pun"   # five scores of 0: every round may enter a name
status=0
"$dir/drivers/soakdriver" soak "$seconds" "$dir/run/xzafi" "$work" || status=1
cp "$work/soak-samples.txt" "$dir/soak-samples.txt" 2>/dev/null || true
if [ $status -eq 0 ]; then
    rm -rf "$work"
else
    echo "soak: FAIL (game directory kept in $work)"
fi
exit $status
