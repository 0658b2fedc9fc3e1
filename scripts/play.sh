#!/bin/sh
# Builds the game and starts it on the user's display ($DISPLAY).
# Usage: scripts/play.sh [game options, e.g. --scale 3 or --scale auto]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALO_TESTS=OFF
cmake --build "$root/build" --target xzafi
# The game reads its data files (and keeps its score file) in the current directory.
cd "$root/build/run"
exec ./xzafi "$@"
