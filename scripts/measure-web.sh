#!/bin/sh
# Measures the browser game in headless chromium on a local server: the
# page's sizes plain and gzipped, the first picture after loading, the tick
# rate while playing, key to canvas with presses lost, and the processor
# time of a paused page and a hidden one (scripts/measure-web.js says how
# each is taken).  Builds the game as scripts/web.sh does (build-web/), and
# takes the colours the canvas is read with from the X11 game's window
# (drivers/x11screens on a private Xvfb, build-perf/).
# Usage: scripts/measure-web.sh [key presses, default 100] [loads, default 15] [seconds, default 10]
#        scripts/measure-web.sh lighthouse [SITE_DIR]
#   lighthouse: Lighthouse's performance, accessibility, best practices and
#   SEO on its mobile and desktop presets (scripts/lighthouse.js), and what a
#   first visit transfers as support/web/serve.js sends it; SITE_DIR is the
#   built site (default build-web/run, built first).  Lighthouse comes from
#   npm, at the version pinned here, into build-perf/lighthouse.
set -e
. "$(dirname "$0")/measure-common.sh"
if [ "$1" = "lighthouse" ]; then
    "$root/scripts/setup-deps.sh"
    # npm only for this (the tests need none): Debian's, when missing.
    if ! command -v npm >/dev/null; then
        if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
        $SUDO apt-get update && $SUDO apt-get install -y --no-install-recommends npm
    fi
    lh="$build/lighthouse"
    if [ ! -x "$lh/node_modules/.bin/lighthouse" ]; then
        mkdir -p "$lh"
        npm install --prefix "$lh" --no-audit --no-fund --save-exact lighthouse@12.2.3 >/dev/null
    fi
    site=${2:-}
    if [ -z "$site" ]; then
        "$root/scripts/web.sh" --no-serve >/dev/null
        site="$root/build-web/run"
    fi
    echo "Site: $site; $(chromium --version 2>/dev/null | grep -v '^\[' | head -1); lighthouse $("$lh/node_modules/.bin/lighthouse" --version)"
    node "$root/scripts/lighthouse.js" "$lh/node_modules/.bin/lighthouse" "$site"
    exit 0
fi
build_tools x11screens
"$root/scripts/web.sh" --no-serve >/dev/null
work=$(mktemp -d /tmp/measure-web.XXXXXX)
"$build/drivers/x11screens" "$build/run/xzafi" "$build/run" "$work"
echo "Browser game: $root/build-web/run; $(chromium --version 2>/dev/null | grep -v '^\[' | head -1); $(nproc) processors"
node "$root/scripts/measure-web.js" "$root/build-web/run" "$build/run" "$work" "$@"
