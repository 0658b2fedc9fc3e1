#!/bin/sh
# Builds the world table's server, its verifier and the game's page, and
# starts the server on a local port with its table in an SQLite file (made
# on first use), printing the address to open.
# Usage: scripts/servidor.sh [port, default 8330] [table, default build/run/zafiruna.db]
set -e
. "$(dirname "$0")/common.sh"
port=${1:-8330}
base=${2:-$root/build/run/zafiruna.db}
# The page is built by the host build itself (emscripten: the web set),
# the server on the world set's libraries.
install_packages web world
# A build/ configured before keeps its options but for the world table and
# the page, which the server needs; a new one needs no tests.
if [ -f "$root/build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$root/build" -DZAFI_WEB=ON -DZAFI_WORLD=ON
else
    cmake -S "$root" --preset play -DZAFI_WEB=ON -DZAFI_WORLD=ON
fi
cmake --build "$root/build" --target zafiruna-servidor xzafi_verifica web_build
exec "$root/build/run/zafiruna-servidor" --puerto "$port" --base "$base"
