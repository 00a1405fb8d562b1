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
cleanup() { backend_stop "$dir"; rm -rf "$dir"; }
trap cleanup EXIT

export LOCALBASE_PORT=${LOCALBASE_PORT:-54410}
# Short windows so the tests can send a second mail, catch a replayed refresh token, see half-sent
# request heads closed and expired sign-ups swept; per-client limits the tests can reach.
export LOCALBASE_OTP_RESEND_INTERVAL=2 LOCALBASE_REFRESH_REUSE_INTERVAL=2 LOCALBASE_QUIET=1
export LOCALBASE_HEAD_TIMEOUT=2 LOCALBASE_SWEEP_INTERVAL=1
export LOCALBASE_OTP_REQUESTS_PER_HOUR_PER_IP=150 LOCALBASE_OTP_FAILED_CHECKS_PER_HOUR_PER_IP=20
# The project's functions, then the suite's fixtures. Deno is left to backend_start, as under
# ./quorvin run and ./quorvin backend, so a fresh clone proves those install it.
export LOCALBASE_FUNCTIONS_DIR="$QUORVIN_ROOT/supabase/functions:$suite/functions"
log "conformance: starting the backend"
backend_start "$dir"
log "conformance: running supabase-js against $SUPABASE_URL"
# Each file counts as one test for the time-out; the sign-up files wait on resend windows.
(cd "$suite" && bounded 900 node --test --test-concurrency=1 --test-timeout=150000 tests/) ||
  { tail -30 "$dir/localbase.log" >&2; exit 1; }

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
