#!/bin/sh
# Installs the Debian packages the build, the game and the tests need, when any is missing.
# Runs apt-get as root (directly, or through sudo when available).
# The browser build and its tests: emscripten (its JavaScript optimizer needs
# node-acorn), node to serve and drive the pages, chromium to run them headless.
# The world table's server: cpp-httplib, nlohmann-json, SQLite, libpqxx, with
# OpenSSL's hash, zlib and brotli; a real PostgreSQL for its tests, wrk for its
# measure.
set -e
PKGS="build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev \
libx11-dev libx11-xcb-dev libxcb1-dev libxtst-dev libxext-dev libxrender-dev libxdamage-dev \
libasound2-dev libevdev-dev libpng-dev libgtest-dev googletest libbenchmark-dev nlohmann-json3-dev \
xvfb xfonts-base x11-apps x11-utils xauth imagemagick twm \
netpbm graphicsmagick python3-pil \
dpkg-dev file lintian desktop-file-utils appstream groff-base openbox time \
emscripten node-acorn nodejs chromium \
libcpp-httplib-dev libsqlite3-dev sqlite3 libpqxx-dev libssl-dev zlib1g-dev \
libbrotli-dev postgresql wrk"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $missing
