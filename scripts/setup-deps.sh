#!/bin/sh
# Installs the Debian packages of the sets named, those that are missing.
# Runs apt-get as root (directly, or through sudo when available).
# Usage: scripts/setup-deps.sh [play] [web] [world] [test]   (default: test)
#   play  building and playing the X11 game (scripts/play.sh)
#   web   the browser build and its server (scripts/web.sh): emscripten,
#         whose JavaScript optimizer needs node-acorn, node, and terser to
#         minify the page's scripts; the page's data files come from a host
#         build, so play's set too
#   world the world table's server and the installed game's --enviar
#         (scripts/servidor.sh): cpp-httplib, nlohmann-json, SQLite,
#         libpqxx, OpenSSL's hash, zlib, brotli; play's set too
#   test  everything the tests need, the other sets included: the
#         test and benchmark libraries, clang for the fuzz targets, Xvfb and
#         window managers, the other programs' PCX readers and writers, the
#         packaging tools, chromium to run the page headless, and for the
#         server a real PostgreSQL, the sqlite3 tool, and wrk for its measure
set -e
PLAY="build-essential cmake ninja-build pkg-config \
libx11-dev libx11-xcb-dev libxcb1-dev libxext-dev libxrender-dev libasound2-dev libevdev-dev libpng-dev"
WEB="emscripten node-acorn nodejs node-terser"
WORLD="nlohmann-json3-dev libcpp-httplib-dev libsqlite3-dev libpqxx-dev libssl-dev zlib1g-dev libbrotli-dev"
TEST="clang libclang-rt-14-dev libxtst-dev libxdamage-dev \
libgtest-dev googletest libbenchmark-dev \
xvfb xfonts-base x11-apps x11-utils xauth imagemagick twm openbox \
netpbm graphicsmagick python3-pil \
dpkg-dev file lintian desktop-file-utils appstream groff-base time chromium \
sqlite3 postgresql wrk"
PKGS=""
for set in ${*:-test}; do
    case $set in
    play) PKGS="$PKGS $PLAY" ;;
    web) PKGS="$PKGS $PLAY $WEB" ;;
    world) PKGS="$PKGS $PLAY $WORLD" ;;
    test) PKGS="$PKGS $PLAY $WEB $WORLD $TEST" ;;
    *) echo "setup-deps.sh: no package set named $set (play, web, world, test)" >&2; exit 2 ;;
    esac
done
missing=""
for p in $PKGS; do
    case " $missing " in *" $p "*) continue ;; esac
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $missing
