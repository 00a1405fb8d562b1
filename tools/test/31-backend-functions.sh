#!/usr/bin/env bash
# The backend's edge functions under Deno (from tools/deno): formatting, lint, type check and
# their tests, which reach only loopback (a stand-in backend and local test pages).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"

ensure_npm "$QUORVIN_ROOT/tools/deno"
deno="$QUORVIN_ROOT/tools/deno/node_modules/.bin/deno"
export DENO_DIR="$QUORVIN_ROOT/build/deno" DENO_NO_UPDATE_CHECK=1 NO_COLOR=1
cd "$QUORVIN_ROOT/supabase/functions"

log "functions: deno $("$deno" --version | head -1 | cut -d' ' -f2), checking format and lint"
bounded 120 "$deno" fmt --check --quiet
bounded 120 "$deno" lint --quiet
bounded 120 "$deno" check --quiet mint-livekit-token/index.ts og-preview/index.ts push-sender/index.ts

log "functions: running tests"
bounded 300 "$deno" test --quiet --no-prompt --allow-net=127.0.0.1 --allow-env tests/
