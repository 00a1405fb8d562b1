#!/usr/bin/env bash
# ./quorvin bench backend: on loopback, in one run, simple REST GETs per second through
# localbase against pgbench -S on the same database with the same number of connections
# (the ratio is the figure); and, when the realtime service is built, the latency from an
# INSERT's commit to its change event at 1, 10 and 100 subscribers beside a bare libpq client
# streaming the same inserts from a slot of its own.
# Bounded: BENCH_SECONDS per measurement (default 10), BENCH_CONNECTIONS (default 8);
# BENCH_REALTIME=0 leaves out the change-event latency.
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
# machine was quiet: the ratio moves with what else holds the CPU, so the floor and the REST load
# run in alternating slices and each side's figure is the sum over its slices.
slices=4
slice=$(((seconds + slices - 1) / slices))
echo "backend benchmark: $conns connections, $slices alternating slices of $slice s per side, loopback TCP to PostgreSQL on both sides, load average $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores"
# CPU time (clock ticks) of a process and its threads so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# PostgreSQL's CPU time so far: the postmaster, its live children (the backends) and the ones it
# has reaped (pgbench's backends end with each slice).
pg_ticks() {
  local pm t p kids=()
  pm=$(head -1 "$dir/pg/pgdata/postmaster.pid")
  t=$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$pm/stat")
  read -ra kids <"/proc/$pm/task/$pm/children" || true
  for p in "${kids[@]}"; do t=$((t + $(cpu_ticks "$p"))); done
  echo "$t"
}
# "user system" seconds of a subshell's children, from `times`.
seconds_of_times() { awk 'NR == 2 { gsub(/[ms]/, " "); print $1 * 60 + $2 + $3 * 60 + $4 }'; }
lb_pid=$(cat "$dir/localbase.pid")
pg_done=0 rest_done=0 rest_errors=0 lb_ticks=0 load_cpu=0 rest_p50="" rest_p99=""
pg_floor_ticks=0 pg_rest_ticks=0 pgbench_cpu=0
for _ in $(seq 1 "$slices"); do
  pg_before=$(pg_ticks)
  out=$( (bounded $((slice + 30)) pgbench -n -S -c "$conns" -j "$conns" -T "$slice" 2>&1; times) || true)
  n=$(echo "$out" | sed -n 's/^number of transactions actually processed: \([0-9]*\).*/\1/p' | head -1)
  pg_done=$((pg_done + ${n:-0}))
  pgbench_cpu=$(awk -v a="$pgbench_cpu" -v b="$(echo "$out" | tail -2 | seconds_of_times)" 'BEGIN { print a + b }')
  sleep 0.2 # the slice's backends are reaped
  before=$(cpu_ticks "$lb_pid") pg_between=$(pg_ticks)
  pg_floor_ticks=$((pg_floor_ticks + pg_between - pg_before))
  line=$(bounded $((slice + 30)) "$build/bench/localbase_http_load" "$LOCALBASE_PORT" \
    "/rest/v1/pgbench_accounts?select=aid,abalance&aid=eq.{rand:$rows}" "$conns" "$slice" \
    "apikey: $SUPABASE_SERVICE_ROLE_KEY" "authorization: Bearer $SUPABASE_SERVICE_ROLE_KEY" \
    "accept: application/json") || true
  lb_ticks=$((lb_ticks + $(cpu_ticks "$lb_pid") - before))
  pg_rest_ticks=$((pg_rest_ticks + $(pg_ticks) - pg_between))
  field() { echo "$line" | sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
  requests=$(field requests) per_request=$(field cpu_us_per_request)
  rest_done=$((rest_done + ${requests:-0}))
  errors=$(field errors)
  rest_errors=$((rest_errors + ${errors:-0}))
  load_cpu=$(awk -v a="$load_cpu" -v n="${requests:-0}" -v c="${per_request:-0}" 'BEGIN { print a + n * c }')
  rest_p50="$rest_p50 $(field p50_ms)" rest_p99="$rest_p99 $(field p99_ms)"
done
total=$((slices * slice))
echo "pgbench -S:            $((pg_done / total)) transactions/s"
echo "REST GET (one row):    $((rest_done / total)) requests/s  ($rest_errors errors; p50 ms per slice:$rest_p50; p99 ms:$rest_p99)"
hz=$(getconf CLK_TCK)
if [ "$rest_done" -gt 0 ]; then
  awk -v t="$lb_ticks" -v p="$pg_rest_ticks" -v hz="$hz" -v n="$rest_done" -v l="$load_cpu" 'BEGIN {
    printf "CPU per REST GET:      localbase %.0f us, PostgreSQL %.0f us, load generator %.0f us\n", t * 1e6 / hz / n, p * 1e6 / hz / n, l / n }'
fi
if [ "$pg_done" -gt 0 ]; then
  awk -v p="$pg_floor_ticks" -v hz="$hz" -v n="$pg_done" -v c="$pgbench_cpu" 'BEGIN {
    printf "CPU per pgbench -S:    PostgreSQL %.0f us, pgbench %.0f us\n", p * 1e6 / hz / n, c * 1e6 / n }'
fi
# PostgreSQL's CPU per request depends on the rate: a backend that sleeps between requests pays a
# wake-up for each. The floor's transaction again, paced at the REST rate, tells what the REST
# read's own statements cost beside that.
if [ "$rest_done" -gt 0 ]; then
  rate=$((rest_done / total)) pg_before=$(pg_ticks)
  n=$(bounded $((slice + 30)) pgbench -n -S -c "$conns" -j "$conns" -T "$slice" -R "$rate" 2>&1 |
    sed -n 's/^number of transactions actually processed: \([0-9]*\).*/\1/p' | head -1) || true
  sleep 0.2
  awk -v p="$(($(pg_ticks) - pg_before))" -v hz="$hz" -v n="${n:-0}" -v r="$rate" 'BEGIN {
    if (n > 0) printf "CPU per pgbench -S at the REST rate (%d/s): PostgreSQL %.0f us\n", r, p * 1e6 / hz / n }'
fi
if [ "$pg_done" -gt 0 ] && [ "$rest_done" -gt 0 ]; then
  awk -v r="$rest_done" -v p="$pg_done" 'BEGIN { printf "ratio REST/pgbench:    %.2f\n", r / p }'
fi

if [ "${BENCH_REALTIME:-1}" = 0 ]; then
  echo "commit-to-event latency: left out (BENCH_REALTIME=0)"
elif [ -f "$QUORVIN_ROOT/localbase/conformance/bench/realtime_latency.mjs" ] &&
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
