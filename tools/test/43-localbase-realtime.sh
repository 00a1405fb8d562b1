#!/usr/bin/env bash
# localbase realtime: protocol and filter unit tests, then the real supabase-js under Node against
# a throw-away backend (real PostgreSQL, real migrations) with the realtime service: channels,
# presence and row changes, connections that die, and a crash of PostgreSQL under a writer.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/backend.sh"

src="$QUORVIN_ROOT/localbase/src/realtime"
build="$QUORVIN_ROOT/build/localbase"

log "realtime: format check"
find "$src" -path "$src/tests/node" -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
  xargs -0 clang-format --dry-run -Werror

log "realtime: building"
"$QUORVIN_ROOT/tools/build/localbase.sh" >/dev/null
log "realtime: unit tests"
(cd "$build" && bounded 300 ctest -L realtime --output-on-failure)

suite="$src/tests/node"
ensure_npm "$suite"
log "realtime: lint and format check of the Node tests"
(cd "$suite" && npm run -s lint)
dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-realtime.XXXXXX")
chmod 755 "$dir"  # the cluster runs as the postgres user
short_pid=""
cleanup() {
  if [ -n "$short_pid" ]; then kill "$short_pid" 2>/dev/null || true; wait "$short_pid" 2>/dev/null || true; fi
  backend_stop "$dir"
  rm -rf "$dir"
}
trap cleanup EXIT

export LOCALBASE_PORT=${LOCALBASE_PORT:-54410} LOCALBASE_QUIET=1
# The crash test counts on every acknowledged commit being in the WAL when PostgreSQL dies (the
# machine itself does not crash, so flushing to disk is not needed).
export QUORVIN_PG_FSYNC=off QUORVIN_PG_SYNCHRONOUS_COMMIT=on
log "realtime: starting the backend"
backend_start "$dir"

# A second server on the same database with a short heartbeat timeout, for the silent client.
short_port=$(free_port)
export RT_SHORT_HEARTBEAT_SECONDS=3 RT_SHORT_HEARTBEAT_URL="http://127.0.0.1:$short_port"
LOCALBASE_DATA_DIR="$dir/localbase" LOCALBASE_PORT=$short_port LOCALBASE_DATABASE_URL=$DATABASE_URL \
  LOCALBASE_REALTIME_HEARTBEAT_TIMEOUT=$RT_SHORT_HEARTBEAT_SECONDS "$LOCALBASE_BIN" >"$dir/short.log" 2>&1 &
short_pid=$!
for _ in $(seq 1 100); do
  curl -fsS -o /dev/null "$RT_SHORT_HEARTBEAT_URL/health" 2>/dev/null && break
  sleep 0.1
done

export LOCALBASE_PID RT_PG_DIR="$dir/pg"
LOCALBASE_PID=$(cat "$dir/localbase.pid")
log "realtime: running supabase-js against $SUPABASE_URL"
# The crash test restarts PostgreSQL under everyone, so it runs last and alone.
tests=()
for f in "$suite"/*.test.js; do [ "$(basename "$f")" = recovery.test.js ] || tests+=("$f"); done
(cd "$suite" && bounded 600 node --test --test-concurrency=1 --test-timeout=120000 "${tests[@]}" &&
  bounded 300 node --test --test-timeout=120000 ./recovery.test.js) ||
  { tail -40 "$dir/localbase.log" >&2; exit 1; }
