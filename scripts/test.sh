#!/bin/sh
# Builds everything and runs every test (each under its own private Xvfb).
# Usage: scripts/test.sh [--sanitize | --tsan]
#   --sanitize  build in build-asan with address and undefined sanitizers
#   --tsan      build the sound tests in build-tsan with the thread sanitizer
#               and run them (the audio thread against its callers)
# The build directories and their options are CMakePresets.json's test,
# asan and tsan presets, whose test presets run them the same way.
set -e
. "$(dirname "$0")/common.sh"
install_packages test
preset=test
[ "$1" = "--sanitize" ] && preset=asan
[ "$1" = "--tsan" ] && preset=tsan
build_preset $preset
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -lt 4 ] && jobs=4
cd "$root"
ctest --preset $preset -j "$jobs"
