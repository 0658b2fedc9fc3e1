#!/bin/sh
# Builds the game for the browser (build-web/, with the distribution's
# emscripten) and serves it on a local port, printing the address to open.
# The data files come from the host build in build/ (its game_data target):
# the tools that make them run on this machine.
# The page keeps its score table in the browser's storage for its address,
# port included: the same port keeps the same table from run to run.
# Usage: scripts/web.sh [port, default 8320; 0 for a free one]
#        scripts/web.sh --no-serve     builds only
set -e
. "$(dirname "$0")/common.sh"
port=${1:-8320}
install_packages web
# A build/ configured before keeps its options; a new one needs no tests.
if [ ! -f "$root/build/CMakeCache.txt" ]; then
    cmake -S "$root" --preset play
fi
cmake --build "$root/build" --target game_data
# emcc's JavaScript optimizer needs Debian's node modules (acorn); emcmake
# adds the emulator (node) to the web preset.
export NODE_PATH=/usr/share/nodejs
(cd "$root" && emcmake cmake --preset web && cmake --build --preset web)
site="$root/build-web/run"
[ "$port" = "--no-serve" ] && exit 0
cat <<EOF

The game is in $site:
  index.html, sw.js, manifest.webmanifest, zafiruna.js, zafiruna.wasm,
  zafiruna.data and the icons icono-*.png.
To play it from any static web host, copy all of them into one folder there,
served over HTTPS; the host must send .wasm files as application/wasm (else
the game still starts, but the page warns at its foot: "falling back to
ArrayBuffer instantiation"), and should compress them and let the browser
keep the addresses with ?v= (README: In the browser).
Opened from the disk (file://) it does not start: browsers fetch no files
for a page there.

Serving it here until Ctrl+C; open this address in a browser:
EOF
exec node "$root/support/web/serve.js" "$site" "$port"
