#!/bin/sh
# Builds everything and runs every test (each under its own private Xvfb).
# Usage: scripts/test.sh [--sanitize]
#   --sanitize  build in build-asan with address and undefined sanitizers
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
dir="$root/build"
flags=""
if [ "$1" = "--sanitize" ]; then
    dir="$root/build-asan"
    flags="-DTALO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
fi
cmake -S "$root" -B "$dir" -G Ninja -DTALO_TESTS=ON $flags
cmake --build "$dir"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -lt 4 ] && jobs=4
cd "$dir"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs"
