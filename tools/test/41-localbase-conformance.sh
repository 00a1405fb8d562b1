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
# Short windows so the tests can send a second mail and catch a replayed refresh token.
export LOCALBASE_OTP_RESEND_INTERVAL=2 LOCALBASE_REFRESH_REUSE_INTERVAL=0 LOCALBASE_QUIET=1
# The project's functions, then the suite's fixtures; deno comes from tools/deno.
export LOCALBASE_FUNCTIONS_DIR="$QUORVIN_ROOT/supabase/functions:$suite/functions"
[ -f "$QUORVIN_ROOT/tools/deno/package.json" ] && ensure_npm "$QUORVIN_ROOT/tools/deno"
log "conformance: starting the backend"
backend_start "$dir"
log "conformance: running supabase-js against $SUPABASE_URL"
(cd "$suite" && bounded 600 node --test --test-concurrency=1 --test-timeout=60000 tests/) ||
  { tail -30 "$dir/localbase.log" >&2; exit 1; }
