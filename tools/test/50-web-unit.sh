#!/usr/bin/env bash
# Front end: formatting, lint, types and the unit tests (Vitest in jsdom).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
app="$QUORVIN_ROOT/apps/desktop"
ensure_npm "$app"
cd "$app"
log "prettier --check"
bounded 120 npx --no-install prettier --check . >/dev/null
log "eslint"
bounded 300 npx --no-install eslint . --max-warnings 0
log "tsc"
bounded 300 npx --no-install tsc --noEmit -p .
log "vitest"
bounded 1500 npx --no-install vitest run --reporter=dot
