#!/bin/sh
# Takes the README pictures of the game: builds the game and the screenshot
# driver, plays one round under a private Xvfb (24-bit) and writes
# docs/table.png, docs/title.png, docs/play.png and docs/entry.png
# (the window at 200 %); then plays one on an 8-bit PseudoColor screen and
# keeps its play picture as docs/play-depth8.png, and one with --scale 3 for
# docs/play-x3.png (the window as it shows).
# Usage: scripts/screenshots.sh [BUILD_DIR]    (default: build)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "$root" && mkdir -p "${1:-build}" && cd "${1:-build}" && pwd)
"$root/scripts/setup-deps.sh"
# The driver is built with the tests' tree.
cmake -S "$root" -B "$dir" -G Ninja -DTALO_TESTS=ON
cmake --build "$dir" --target xzafi shotdriver
mkdir -p "$root/docs"

tmp=$(mktemp -d)
xvfb=""
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

# shots DEPTH OUT_DIR [SCALE]: one round on a private Xvfb of that depth, its
# pictures into OUT_DIR; with SCALE the game runs scaled and only its play
# screen is taken.
shots() {
    rm -f "$tmp/display"
    # Xvfb writes its display number to fd 3 once it accepts connections.
    Xvfb -displayfd 3 -screen 0 "1024x768x$1" -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
    xvfb=$!
    tries=0
    until grep -q . "$tmp/display" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 200 ]; then echo "Xvfb did not start" >&2; exit 1; fi
        sleep 0.05
    done
    DISPLAY=:$(head -n 1 "$tmp/display") \
        "$dir/tools/shotdriver/shotdriver" "$dir/run/xzafi" "$dir/run" "$2" $3
    kill "$xvfb" && wait "$xvfb" 2>/dev/null || true
    xvfb=""
}

shots 24 "$root/docs"
mkdir -p "$tmp/depth8"
shots 8 "$tmp/depth8"
cp "$tmp/depth8/play.png" "$root/docs/play-depth8.png"
shots 24 "$root/docs" 3
