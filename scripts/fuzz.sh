#!/bin/sh
# Builds the fuzz targets of the file readers (clang, libFuzzer,
# address and undefined sanitizers) in build-fuzz, replays the seed corpus and
# the kept findings of fuzz/regressions, then fuzzes every target for a
# bounded time, all targets at once.  Fails on any finding.
# Usage: scripts/fuzz.sh [seconds] [target...]
#   seconds  fuzzing time per target, default 60
#   target   fuzz_pcx, fuzz_font, fuzz_scores, fuzz_replay (default all four)
# Environment: FUZZ_FORK=N runs N fuzzing processes per target.
# The corpus grows in build-fuzz/corpus/<target> from run to run; a finding
# is written to build-fuzz/findings/<target>-crash-... (or -timeout-, -oom-)
# and can be replayed with build-fuzz/fuzz/<target> FILE.
set -e
. "$(dirname "$0")/common.sh"
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-fuzz_pcx fuzz_font fuzz_scores fuzz_replay}
install_packages test
dir=$root/build-fuzz
build_preset fuzz

export UBSAN_OPTIONS=print_stacktrace=1
fork=""
[ -n "$FUZZ_FORK" ] && fork="-fork=$FUZZ_FORK"
mkdir -p "$dir/findings" "$dir/logs"
status=0
pids=""
for t in $targets; do
    inputs=${t#fuzz_}
    seeds=$dir/fuzz/seeds/$inputs
    kept=""
    [ -d "$root/fuzz/regressions/$inputs" ] && kept=$root/fuzz/regressions/$inputs
    echo "== $t: replaying seeds $kept"
    if ! "$dir/fuzz/$t" -runs=0 "$seeds" $kept >"$dir/logs/$t.replay" 2>&1; then
        tail -40 "$dir/logs/$t.replay"
        echo "FAIL: $t fails on a kept input (log: $dir/logs/$t.replay)"
        status=1
        continue
    fi
    mkdir -p "$dir/corpus/$t"
    echo "== $t: fuzzing for $seconds s (log: $dir/logs/$t.log)"
    "$dir/fuzz/$t" $fork -max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 \
        -print_final_stats=1 -artifact_prefix="$dir/findings/$t-" \
        "$dir/corpus/$t" "$seeds" $kept >"$dir/logs/$t.log" 2>&1 &
    pids="$pids $t:$!"
done
for entry in $pids; do
    t=${entry%%:*}
    if wait "${entry#*:}"; then
        echo "ok: $t: $(grep -E '^#[0-9]+' "$dir/logs/$t.log" | tail -1)"
    else
        grep -E 'ERROR|SUMMARY|fuzz_|artifact' "$dir/logs/$t.log" | head -20
        echo "FAIL: $t found a fault (log: $dir/logs/$t.log)"
        status=1
    fi
done
exit $status
