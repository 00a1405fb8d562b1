#!/usr/bin/env bash
# localbase realtime: protocol and filter unit tests, then the real supabase-js under Node against
# a throw-away backend (real PostgreSQL, real migrations) with the realtime service.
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
dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-realtime.XXXXXX")
chmod 755 "$dir"  # the cluster runs as the postgres user
cleanup() { backend_stop "$dir"; rm -rf "$dir"; }
trap cleanup EXIT

export LOCALBASE_PORT=${LOCALBASE_PORT:-54410} LOCALBASE_QUIET=1
log "realtime: starting the backend"
backend_start "$dir"
log "realtime: running supabase-js against $SUPABASE_URL"
(cd "$suite" && bounded 600 node --test --test-concurrency=1 --test-timeout=60000 ./*.test.js) ||
  { tail -40 "$dir/localbase.log" >&2; exit 1; }
