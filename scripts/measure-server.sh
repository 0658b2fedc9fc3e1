#!/bin/sh
# Measures the world table's server on this machine, locally (wrk), each
# run bounded in time, for SQLite and for PostgreSQL (Debian's, started here
# in a temporary directory):
#   - table reads with 100 000 rows: GET /api/tabla (the best 100 of every
#     level), the server on one processor
#     (taskset), wrk on two others, PostgreSQL on the rest: reads a second,
#     p50 and p99 latency, at 10 and at 50 connections; and reads that each
#     ask for another table (n of 91 to 100, every level and all: more kinds
#     than the server keeps answers of), so that each goes to the database;
#   - verified submissions: distinct real recordings of a game of one minute
#     (long_recording, one seed each), sent 4 at a time (what one verifier
#     and the queue behind it take) to an empty table and verified by
#     xzafi-verifica, the server and its verifier on one processor:
#     submissions a second, and the processor time of one (the server's and
#     its verifier's).
# Usage: scripts/measure-server.sh [seconds of each read run, default 10]
set -e
. "$(dirname "$0")/measure-common.sh"
secs=${1:-10}
build_tools zafiruna-servidor xzafi_verifica long_recording
run="$build/run"
work=$(mktemp -d /tmp/measure-server.XXXXXX)
PG_DIR=""
PG_AS=""

cpus=$(nproc)
if [ "$cpus" -lt 4 ]; then
    echo "measure-server.sh needs 4 processors (the server, wrk on two, PostgreSQL): this machine has $cpus" >&2
    exit 1
fi
SERVER_CPU=0
WRK_CPUS=1-2
REST_CPUS=3-$((cpus - 1))

stop_all() {
    if [ -n "$PG_DIR" ]; then
        $PG_AS "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    cleanup
}
trap stop_all EXIT INT TERM

# ---- PostgreSQL ---------------------------------------------------------------------

# A PostgreSQL of this script's own on a socket in $PG_DIR, on the rest of
# the processors, run as nobody when this script runs as root (PostgreSQL
# refuses root); sets PG_URL.
start_postgres() {
    PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
    if [ -z "$PG_BIN" ]; then echo "PostgreSQL is not installed: scripts/setup-deps.sh installs it" >&2; exit 1; fi
    PG_DIR=$(mktemp -d /tmp/measure-pg.XXXXXX)
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody:nogroup "$PG_DIR"
        PG_AS="runuser -u nobody --"
    fi
    $PG_AS "$PG_BIN/initdb" -D "$PG_DIR/data" -U zafiruna --auth=trust -E UTF8 >/dev/null
    $PG_AS taskset -c "$REST_CPUS" "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/log" -w \
        -o "-k $PG_DIR -c listen_addresses=''" start >/dev/null
    PG_URL="postgresql:///postgres?host=$PG_DIR&user=zafiruna"
}

psql_run() { psql -q -X -v ON_ERROR_STOP=1 "$PG_URL" -c "$1" >/dev/null; }

# ---- The server -----------------------------------------------------------------------

# Starts the server on one processor with the table $1 and options $2...;
# sets SERVER (its pid) and URL.
start_server() {
    base=$1
    shift
    out="$work/server.out"
    taskset -c "$SERVER_CPU" "$run/zafiruna-servidor" --puerto 0 --direccion 127.0.0.1 --base "$base" "$@" \
        >"$out" 2>"$work/server.err" &
    SERVER=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $SERVER"
    k=0
    while [ $k -lt 200 ] && ! grep -q "escuchando en" "$out"; do
        sleep 0.05
        k=$((k + 1))
    done
    URL=$(grep -o 'http://127.0.0.1:[0-9]*' "$out")
    if [ -z "$URL" ]; then cat "$work/server.err" >&2; exit 1; fi
}

stop_server() {
    kill "$SERVER"
    wait "$SERVER" 2>/dev/null || true
}

# The processor time of a process and its children waited for, in ticks.
cpu_ticks() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"; }

# ---- 100 000 rows -----------------------------------------------------------------------

# One recording a row, the points spread at random over 0-99999, the levels
# over 1-7, all in time, each round a length of its own (a round is kept
# once: its name, points, level and length).
FILL_SQLITE="WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO grabaciones (id, huella, datos, recibida_ms, a_tiempo)
    SELECT i, 'h' || i, x'00', 1767225600000 + i, 1 FROM n;
INSERT INTO partidas (grabacion, nombre, puntos, nivel, duracion_ms, fecha_ms, a_tiempo)
    SELECT id, 'JUG' || (id % 1000), abs(random()) % 100000, 1 + id % 7, 60000 + id, recibida_ms, 1 FROM grabaciones;"
FILL_POSTGRES="INSERT INTO grabaciones (huella, datos, recibida_ms, a_tiempo)
    SELECT 'h' || i, '\\x00', 1767225600000 + i, 1 FROM generate_series(1, 100000) i;
INSERT INTO partidas (grabacion, nombre, puntos, nivel, duracion_ms, fecha_ms, a_tiempo)
    SELECT id, 'JUG' || (id % 1000), (random() * 99999)::int, 1 + id % 7, 60000 + id, recibida_ms, 1 FROM grabaciones;
ANALYZE;"

# Each request another table: 80 kinds, past the 64 answers the server keeps.
cat >"$work/another.lua" <<'EOF_LUA'
counter = 0
request = function()
    counter = counter + 1
    local path = "/api/tabla?n=" .. (91 + counter % 10)
    local level = math.floor(counter / 10) % 8
    if level > 0 then path = path .. "&nivel=" .. level end
    return wrk.format("GET", path)
end
EOF_LUA

# One wrk run on $1 with $2 connections (with the script $3, named as $1):
# reads a second, p50, p99.
reads() {
    script=""
    [ -n "$3" ] && script="-s $3"
    taskset -c "$WRK_CPUS" wrk -t2 -c"$2" -d"${secs}s" --latency $script "$URL/api/tabla" >"$work/wrk.txt"
    awk -v path="$1" -v c="$2" '
        /Requests\/sec/ { rate = $2 }
        /^ +50%/ { p50 = $2 }
        /^ +99%/ { p99 = $2 }
        /Non-2xx/ { bad = $NF }
        END { printf "    %-25s %3d connections: %8.0f reads/s, p50 %8s, p99 %8s%s\n", path, c, rate, p50, p99,
                     bad ? " (" bad " not 2xx)" : "" }' "$work/wrk.txt"
}

measure_reads() {
    echo "  table reads, 100 000 rows, the server on processor $SERVER_CPU, wrk on $WRK_CPUS, ${secs} s a run:"
    for c in 10 50; do
        reads "/api/tabla" "$c"
        reads "/api/tabla, another each" "$c" "$work/another.lua"
    done
}

# ---- Verified submissions ----------------------------------------------------------------

RECORDINGS=48
make_recordings() {
    mkdir -p "$work/recordings"
    (cd "$run" && for seed in $(seq 1 $RECORDINGS); do
        "$build/bench/long_recording" 1 "$work/recordings/$seed.rec" "$seed" >/dev/null
    done)
}

# Sends every recording, 4 at a time; prints how many were kept (201) and
# the statuses of the others.
SEND='
import concurrent.futures, glob, sys, urllib.request, urllib.error
def send(path):
    body = open(path, "rb").read()
    req = urllib.request.Request(sys.argv[1] + "/api/partidas", data=body, method="POST",
                                 headers={"Content-Type": "application/octet-stream"})
    try:
        return urllib.request.urlopen(req, timeout=120).status
    except urllib.error.HTTPError as e:
        return e.code
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    statuses = list(pool.map(send, sorted(glob.glob(sys.argv[2] + "/*.rec"))))
print(sum(1 for s in statuses if s == 201), " ".join(str(s) for s in statuses if s != 201))
'

# Submissions to the empty table $1, one verifier on the server's processor.
measure_submissions() {
    start_server "$1" --verificadores 1 --envios-por-minuto 0
    before=$(cpu_ticks "$SERVER")
    t0=$(now_ms)
    kept=$(python3 -c "$SEND" "$URL" "$work/recordings")
    t1=$(now_ms)
    after=$(cpu_ticks "$SERVER")
    stop_server
    awk -v kept="$kept" -v n="$RECORDINGS" -v ms="$((t1 - t0))" -v ticks="$((after - before))" -v hz="$hz" 'BEGIN {
        split(kept, k, " ")
        printf "  verified submissions of a minute of play: %d of %d kept in %.2f s, %.1f a second on one processor;", k[1], n, ms / 1000, k[1] / (ms / 1000)
        printf " %.1f ms of processor time each (server and verifier)\n", ticks / hz * 1000 / k[1]
        if (k[1] != n) printf "    not kept: %s\n", substr(kept, length(k[1]) + 2)
    }'
}

# ---- Both databases ------------------------------------------------------------------------

echo "The world table's server, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
make_recordings
echo "  recordings: $RECORDINGS games of a minute, $(du -cb "$work"/recordings/*.rec | tail -1 | cut -f1) bytes in all"

echo "SQLite (WAL):"
measure_submissions "$work/submissions.db"
start_server "$work/tabla.db"
stop_server
sqlite3 "$work/tabla.db" "$FILL_SQLITE"
start_server "$work/tabla.db"
measure_reads
stop_server

start_postgres
echo "PostgreSQL ($("$PG_BIN/postgres" --version | cut -d' ' -f3), on processors $REST_CPUS):"
psql_run "CREATE DATABASE submissions"
psql_run "CREATE DATABASE tabla"
measure_submissions "postgresql:///submissions?host=$PG_DIR&user=zafiruna"
TABLE_URL="postgresql:///tabla?host=$PG_DIR&user=zafiruna"
start_server "$TABLE_URL"
stop_server
PG_URL=$TABLE_URL
psql_run "$FILL_POSTGRES"
start_server "$TABLE_URL"
measure_reads
stop_server
