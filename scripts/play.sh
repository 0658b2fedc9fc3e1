#!/bin/sh
# Builds the game and starts it on the user's display ($DISPLAY), at the
# largest scale that fits the screen, as the installed game opens.
# Installs only what building and playing it needs (the play package set).
# Usage: scripts/play.sh [game options, e.g. --scale 3]; the options given
# come after --scale auto, so that they win.
set -e
. "$(dirname "$0")/common.sh"
install_packages play
build_preset play
# The game reads its data files (and keeps its score file) in the current directory.
cd "$root/build/run"
exec ./xzafi --scale auto "$@"
