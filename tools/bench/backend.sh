#!/usr/bin/env bash
# ./quorvin bench backend: on loopback, in one run, simple REST GETs per second through
# localbase against pgbench -S on the same database with the same number of connections
# (the ratio is the figure); and, when the realtime service is built, the latency from an
# INSERT's commit to its change event at 1, 10 and 100 subscribers beside a bare libpq client
# streaming the same inserts from a slot of its own.
# Bounded: BENCH_SECONDS per measurement (default 10), BENCH_CONNECTIONS (default 8).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/backend.sh"

seconds=${BENCH_SECONDS:-10}
conns=${BENCH_CONNECTIONS:-8}
build=${LOCALBASE_BUILD_DIR:-$QUORVIN_ROOT/build/localbase}

dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-bench.XXXXXX")
chmod 755 "$dir"
cleanup() { backend_stop "$dir"; rm -rf "$dir"; }
trap cleanup EXIT
export LOCALBASE_PORT=${LOCALBASE_PORT:-$(free_port)} LOCALBASE_QUIET=1
export LOCALBASE_DB_POOL_SIZE=$conns
# The cluster is thrown away: no flushes to disk. Commits still wait for their WAL, as they do in
# `./quorvin run`, so a change is decoded the moment its commit returns.
export QUORVIN_PG_FSYNC=off QUORVIN_PG_SYNCHRONOUS_COMMIT=on

"$QUORVIN_ROOT/tools/build/localbase.sh" --target localbase localbase_http_load localbase_wal_stream >/dev/null
# pgbench's tables go in before localbase starts, so the REST schema cache knows them.
pg_start "$dir/pg"
db_setup "${QUORVIN_DB:-quorvin}"
PGDATABASE=${QUORVIN_DB:-quorvin} bounded 120 pgbench -q -i -s 1 >/dev/null 2>&1
backend_start "$dir"
rows=100000

# Both sides reach PostgreSQL the same way, over loopback TCP. The load average says whether the
# machine was quiet: the ratio moves with what else holds the CPU.
echo "backend benchmark: $conns connections, $seconds s each, loopback TCP to PostgreSQL on both sides, load average $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores"
pg_line=$(bounded $((seconds + 30)) pgbench -n -S -c "$conns" -j "$conns" -T "$seconds" 2>&1 |
  sed -n 's/^tps = \([0-9.]*\).*/\1/p' | head -1)
echo "pgbench -S:            ${pg_line%.*} transactions/s"

rest_line=$(bounded $((seconds + 30)) "$build/bench/localbase_http_load" "$LOCALBASE_PORT" \
  "/rest/v1/pgbench_accounts?select=aid,abalance&aid=eq.{rand:$rows}" "$conns" "$seconds" \
  "apikey: $SUPABASE_SERVICE_ROLE_KEY" "authorization: Bearer $SUPABASE_SERVICE_ROLE_KEY" \
  "accept: application/json")
rest_rps=$(echo "$rest_line" | sed -n 's/.*per_second=\([0-9]*\).*/\1/p')
echo "REST GET (one row):    ${rest_rps} requests/s  ($rest_line)"
if [ -n "$pg_line" ] && [ -n "$rest_rps" ]; then
  awk -v r="$rest_rps" -v p="$pg_line" 'BEGIN { printf "ratio REST/pgbench:    %.2f\n", r / p }'
fi

if [ -f "$QUORVIN_ROOT/localbase/conformance/bench/realtime_latency.mjs" ] &&
  [ "$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "apikey: $SUPABASE_ANON_KEY" \
    -H 'content-type: application/json' -d '{"messages":[]}' \
    "$SUPABASE_URL/realtime/v1/api/broadcast")" != 404 ]; then
  ensure_npm "$QUORVIN_ROOT/localbase/conformance"
  export LOCALBASE_OTP_RESEND_INTERVAL=0 LOCALBASE_WAL_STREAM="$build/bench/localbase_wal_stream"
  (cd "$QUORVIN_ROOT/localbase/conformance" &&
    bounded 300 node "$QUORVIN_ROOT/localbase/conformance/bench/realtime_latency.mjs")
else
  echo "commit-to-event latency: skipped (realtime is not built into localbase)"
fi
