#!/bin/sh
# Measures xzafi-verifica, the game's verifier (Release build in build-perf):
# the processor time (user + system) and the peak resident memory to verify
# recordings of 1, 10 and 60 minutes of play, and of a recording that holds
# only its header (the verifier's start-up).  The recordings are made by
# bench/long_recording, the game played headless by a scripted player at a
# given number of keys a second (seeded: the same recordings each time);
# each is verified `runs` times, one after another.
# Usage: scripts/measure-verify.sh [runs, default 20] [keys a second, default 2.5] [seed, default 1]
set -e
. "$(dirname "$0")/measure-common.sh"
runs=${1:-20}
keys=${2:-2.5}
seed=${3:-1}
build_tools xzafi_verifica long_recording
work=$(mktemp -d /tmp/measure-verify.XXXXXX)
cd "$build/run"
printf 'TALO-REPETICION 1\nprograma xzafi 1.0.0\nimagen 320x200 24\n' >"$work/start.rec"
for minutes in 1 10 60; do
    "$build/bench/long_recording" "$minutes" "$work/$minutes.rec" "$seed" "$keys" >/dev/null
done
# Each run under GNU time, which reports its child's peak resident memory
# (a process forked from the script's would count the script's memory until
# its exec); the processor time, to the microsecond, from the rusage that
# wait4 gives of time and its child together (time's own share is in the
# header row too).
python3 - "$build/run/xzafi-verifica" "$work" "$runs" <<'PYTHON'
import json, os, statistics, subprocess, sys
verifier, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
print("| recording | bytes | pictures | steps | rounds | processor time, best | median | peak memory |")
print("|---|---|---|---|---|---|---|---|")
for name, label in (("start", "header only"), ("1", "1 minute"), ("10", "10 minutes"), ("60", "60 minutes")):
    path, report = f"{work}/{name}.rec", f"{work}/time.txt"
    times, peak, account = [], 0, None
    for _ in range(runs):
        with open(os.devnull, "w") as null:
            p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report, verifier, path],
                                 stdout=subprocess.PIPE, stderr=null)
            out = p.stdout.read()
            _, status, usage = os.wait4(p.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{path}: status {os.waitstatus_to_exitcode(status)}: {out!r}")
        account = json.loads(out)
        times.append((usage.ru_utime + usage.ru_stime) * 1000)
        peak = max(peak, int(open(report).read().split()[-1]))
    print(f"| {label} | {os.path.getsize(path)} | {account['imagenes']} | {account['pasos']} | "
          f"{len(account['partidas'])} | {min(times):.1f} ms | {statistics.median(times):.1f} ms | {peak} kB |")
PYTHON
