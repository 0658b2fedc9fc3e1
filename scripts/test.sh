#!/bin/sh
# Builds everything and runs every test (each under its own private Xvfb).
# Usage: scripts/test.sh [--sanitize | --tsan]
#   --sanitize  build in build-asan with address and undefined sanitizers
#   --tsan      build the sound tests in build-tsan with the thread sanitizer
#               and run them (the audio thread against its callers)
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
dir="$root/build"
flags=""
target=""
only=""
if [ "$1" = "--sanitize" ]; then
    dir="$root/build-asan"
    flags="-DTALO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
elif [ "$1" = "--tsan" ]; then
    dir="$root/build-tsan"
    flags="-DTALO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug"
    target="--target sound_test"
    only="-L sound"
fi
cmake -S "$root" -B "$dir" -G Ninja -DTALO_TESTS=ON $flags
cmake --build "$dir" $target
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -lt 4 ] && jobs=4
cd "$dir"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1 \
    ctest --output-on-failure -j "$jobs" $only
