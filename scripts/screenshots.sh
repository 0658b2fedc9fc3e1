#!/bin/sh
# Takes the README pictures of the game: builds the game and the screenshot
# driver, which plays one round on a private Xvfb (24-bit) and writes
# docs/table.png, docs/title.png, docs/play.png, docs/pause.png and docs/entry.png
# (the window at 200 %); then plays one on an 8-bit PseudoColor screen and
# keeps its play picture as docs/play-depth8.png, and one with --scale 3 for
# docs/play-x3.png (the window as it shows); then the title with --level 3
# for docs/title-level.png, and a round with --fullscreen on a 1024x768
# screen for docs/fullscreen.png (scaled to half); then the player's game
# (zafiruna, laid out as installed) for docs/help.png, docs/demo.png,
# docs/keys.png and, in English, docs/table-en.png; last the page on a
# phone held upright, played by its touch controls, for docs/phone.png
# (scripts/phone-shot.js, on the browser build the tests use).
# Usage: scripts/screenshots.sh [BUILD_DIR]    (default: build)
set -e
. "$(dirname "$0")/common.sh"
# The game's sound effects go to a device that drops them.
export ALSA_CONFIG_PATH="$root/support/alsa-null.conf"
dir=$(cd "$root" && mkdir -p "${1:-build}" && cd "${1:-build}" && pwd)
install_packages test
# The drivers are built in a tree with the tests.
BUILD_DIR="$dir" build_preset test xzafi zafiruna shotdriver
mkdir -p "$root/docs"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
"$dir/drivers/shotdriver" "$dir/run/xzafi" "$dir/run" "$root/docs" 24
mkdir -p "$tmp/depth8"
"$dir/drivers/shotdriver" "$dir/run/xzafi" "$dir/run" "$tmp/depth8" 8
cp "$tmp/depth8/play.png" "$root/docs/play-depth8.png"
"$dir/drivers/shotdriver" "$dir/run/xzafi" "$dir/run" "$root/docs" 24 3
"$dir/drivers/shotdriver" "$dir/run/xzafi" "$dir/run" "$root/docs" 24 level
"$dir/drivers/shotdriver" "$dir/run/xzafi" "$dir/run" "$root/docs" 24 fullscreen
"$dir/drivers/shotdriver" "$dir/game/zafiruna" "$dir/run" "$root/docs" 24 player
cmake --build "$dir" --target web_build
node "$root/scripts/phone-shot.js" "$dir/web/run" "$root/docs/phone.png"
