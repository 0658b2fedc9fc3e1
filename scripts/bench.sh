#!/bin/sh
# Builds the benchmarks (Release, in build-bench) and runs them.
# Usage: scripts/bench.sh [Google Benchmark flags], e.g.
#   scripts/bench.sh --benchmark_filter=putz
set -e
. "$(dirname "$0")/common.sh"
install_packages test
build_preset bench
exec "$root/build-bench/bench/talo_bench" --benchmark_counters_tabular=true "$@"
