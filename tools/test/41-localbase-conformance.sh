#!/usr/bin/env bash
# localbase against the real supabase-js under Node: auth, storage, functions (and REST and
# realtime once they answer), on a throw-away backend with the real migrations.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/backend.sh"

suite="$QUORVIN_ROOT/localbase/conformance"
ensure_npm "$suite"

dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-conformance.XXXXXX")
chmod 755 "$dir"  # the cluster runs as the postgres user
small_pid=""
cleanup() {
  if [ -n "$small_pid" ]; then kill "$small_pid" 2>/dev/null || true; wait "$small_pid" 2>/dev/null || true; fi
  backend_stop "$dir"
  rm -rf "$dir"
}
trap cleanup EXIT

export LOCALBASE_PORT=${LOCALBASE_PORT:-54410}
# Short windows so the tests can send a second mail, catch a replayed refresh token, see half-sent
# request heads closed and expired sign-ups swept; per-client limits the tests can reach.
export LOCALBASE_OTP_RESEND_INTERVAL=2 LOCALBASE_REFRESH_REUSE_INTERVAL=2 LOCALBASE_QUIET=1
export LOCALBASE_HEAD_TIMEOUT=2 LOCALBASE_SWEEP_INTERVAL=1
export LOCALBASE_OTP_REQUESTS_PER_HOUR_PER_IP=150 LOCALBASE_OTP_FAILED_CHECKS_PER_HOUR_PER_IP=20
# A function that never answers is cut off after a few seconds (the hosted limit is 150 s).
export LOCALBASE_FUNCTION_TIMEOUT=4
# The media-room token function configured, so that its calls check their caller with the auth
# service as in a real deployment (no media server is reached).
export LIVEKIT_API_KEY=conformance LIVEKIT_API_SECRET=conformance-secret-conformance-secret LIVEKIT_URL=ws://127.0.0.1:9
# The project's functions, then the suite's fixtures. Deno is left to backend_start, as under
# ./quorvin run and ./quorvin backend, so a fresh clone proves those install it.
export LOCALBASE_FUNCTIONS_DIR="$QUORVIN_ROOT/supabase/functions:$suite/functions"
log "conformance: starting the backend"
backend_start "$dir"
# A second server on the same database with small limits, for the tests of what one client may
# take; its REST knows a procedure that takes a while.
psql -X -q -v ON_ERROR_STOP=1 -c "create or replace function public.conformance_nap() returns void
  language sql as 'select pg_sleep(2)'; grant execute on function public.conformance_nap() to anon" >/dev/null
small_port=$(free_port)
export LB_SMALL_URL="http://127.0.0.1:$small_port" LB_SMALL_CONNECTIONS=64 LB_SMALL_PER_ADDRESS=24
LOCALBASE_DATA_DIR="$dir/localbase" LOCALBASE_PORT=$small_port LOCALBASE_DATABASE_URL=$DATABASE_URL \
  LOCALBASE_MAX_CONNECTIONS=$LB_SMALL_CONNECTIONS LOCALBASE_MAX_CONNECTIONS_PER_ADDRESS=$LB_SMALL_PER_ADDRESS \
  LOCALBASE_MAX_WORKERS=4 LOCALBASE_WORKER_QUEUE_WAIT=5 LOCALBASE_MAX_FUNCTION_CALLS=8 \
  LOCALBASE_FUNCTION_TIMEOUT=5 LOCALBASE_DENO=${LOCALBASE_DENO:-$(_backend_deno)} \
  DENO_DIR=${DENO_DIR:-$QUORVIN_ROOT/build/deno} DENO_NO_UPDATE_CHECK=1 \
  "$LOCALBASE_BIN" >"$dir/small.log" 2>&1 &
small_pid=$!
for _ in $(seq 1 100); do
  curl -fsS -o /dev/null "$LB_SMALL_URL/health" 2>/dev/null && break
  sleep 0.1
done
log "conformance: running supabase-js against $SUPABASE_URL"
# Each file counts as one test for the time-out; the sign-up files wait on resend windows.
(cd "$suite" && bounded 900 node --test --test-concurrency=1 --test-timeout=150000 tests/) ||
  { tail -30 "$dir/localbase.log" >&2; tail -10 "$dir/small.log" >&2; exit 1; }
kill "$small_pid" 2>/dev/null || true
wait "$small_pid" 2>/dev/null || true
small_pid=""

# The database goes away under a running backend: requests answer 503 with Retry-After (never
# 500), and once it is back localbase serves again by itself.
log "conformance: database outage"
read_profiles() {
  curl -s -o /dev/null -D "$dir/outage.headers" -w '%{http_code}' \
    -H "apikey: $SUPABASE_SERVICE_ROLE_KEY" -H "authorization: Bearer $SUPABASE_SERVICE_ROLE_KEY" \
    "$SUPABASE_URL/rest/v1/profiles?select=user_id&limit=1"
}
[ "$(read_profiles)" = 200 ] || die "conformance: the read before the outage failed"
_pg_as "$PG_BIN/pg_ctl" -D "$dir/pg/pgdata" -m immediate -w stop >/dev/null
for what in "REST read" "auth" "storage"; do
  case "$what" in
    "REST read") status=$(read_profiles) ;;
    auth) status=$(curl -s -o /dev/null -D "$dir/outage.headers" -w '%{http_code}' -H "apikey: $SUPABASE_ANON_KEY" \
      -H 'content-type: application/json' -d '{"email":"outage@example.com","create_user":false}' "$SUPABASE_URL/auth/v1/otp") ;;
    storage) status=$(curl -s -o /dev/null -D "$dir/outage.headers" -w '%{http_code}' -H "apikey: $SUPABASE_SERVICE_ROLE_KEY" \
      -H "authorization: Bearer $SUPABASE_SERVICE_ROLE_KEY" "$SUPABASE_URL/storage/v1/bucket") ;;
  esac
  [ "$status" = 503 ] || die "conformance: $what during the outage answered $status, not 503"
  grep -qi '^retry-after: [0-9]' "$dir/outage.headers" || die "conformance: $what during the outage had no Retry-After"
done
# The same cluster on the same port, with the options it was started with.
_pg_as "$PG_BIN/pg_ctl" -D "$dir/pg/pgdata" -l "$dir/pg/postgres.log" -w -t 60 \
  -o "$(sed -e 's/^[^ ]* //' -e 's/"-D" "[^"]*" *//' "$dir/pg/pgdata/postmaster.opts")" start >/dev/null
ok=""
for _ in $(seq 1 50); do
  [ "$(read_profiles)" = 200 ] && { ok=1; break; }
  sleep 0.2
done
[ -n "$ok" ] || die "conformance: localbase did not serve again after the database came back"

# A stop: idle keep-alive connections are closed at once (their clients fail over instead of
# hanging), and the process ends by itself, also while a function worker is still booting.
log "conformance: stop"
exec 3<>"/dev/tcp/127.0.0.1/$LOCALBASE_PORT"
printf 'GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&3
IFS= read -r -t 10 line <&3 || true
[[ $line == "HTTP/1.1 200"* ]] || die "conformance: the keep-alive request before the stop failed: $line"
curl -s -o /dev/null -m 60 -H "apikey: $SUPABASE_ANON_KEY" -X POST "$SUPABASE_URL/functions/v1/slow-start" &
booting=$!
pid=$(cat "$dir/localbase.pid")
worker=""
for _ in $(seq 1 100); do
  worker=$(pgrep -P "$pid" -f 'slow-start/index.ts' || true)
  [ -n "$worker" ] && break
  sleep 0.1
done
started=$(date +%s%N)
kill -TERM "$pid"
bounded 5 cat <&3 >/dev/null || die "conformance: an idle keep-alive connection stayed open after the stop"
exec 3<&-
( sleep 10; kill -KILL "$pid" 2>/dev/null ) &
watchdog=$!
status=0
wait "$pid" || status=$?
kill "$watchdog" 2>/dev/null || true
wait "$booting" 2>/dev/null || true
# A worker left behind by a killed localbase would outlive the suite.
if [ -n "$worker" ] && kill -0 "$worker" 2>/dev/null; then
  kill -KILL "$worker" 2>/dev/null || true
  die "conformance: the booting function worker outlived localbase's stop"
fi
[ "$status" = 0 ] || die "conformance: localbase did not end by itself after SIGTERM (status $status)"
log "conformance: localbase stopped in $(( ($(date +%s%N) - started) / 1000000 )) ms"

# The network loops keep the database connections of their reads for the next ones; a request
# that needs a connection of the pool gets those back instead of waiting for one that never
# comes. Two connections, one read each: both loops keep one, and the pool of two is empty.
log "conformance: a pool the network loops hold"
LOCALBASE_DB_POOL_SIZE=2 LOCALBASE_IO_THREADS=2 backend_start "$dir" >/dev/null
for _ in 1 2; do
  [ "$(read_profiles)" = 200 ] || die "conformance: a read on the small pool failed"
done
answer=$(curl -s -o /dev/null -m 8 -w '%{http_code} %{time_total}' -H "apikey: $SUPABASE_SERVICE_ROLE_KEY" \
  -H "authorization: Bearer $SUPABASE_SERVICE_ROLE_KEY" "$SUPABASE_URL/storage/v1/bucket" || true)
[ "${answer%% *}" = 200 ] ||
  die "conformance: with the pool kept by the loops, a storage request answered '$answer' (status, seconds)"
