#!/bin/sh
# Builds the benchmarks (Release, in build-bench) and runs them.
# Usage: scripts/bench.sh [Google Benchmark flags], e.g.
#   scripts/bench.sh --benchmark_filter=putz
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALO_BENCH=ON -DTALO_TESTS=OFF
cmake --build "$root/build-bench" --target talo_bench
exec "$root/build-bench/bench/talo_bench" --benchmark_counters_tabular=true "$@"
