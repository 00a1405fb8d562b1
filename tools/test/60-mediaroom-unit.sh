#!/usr/bin/env bash
# mediaroom: formatting, lint, types and its unit tests (tokens, protocol handling, layers,
# speakers, data relay, SDP fixes), a few of them against a real server on loopback, and the
# floods against the built server in a process of its own.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/mediaroom.sh"
dir="$QUORVIN_ROOT/mediaroom"
ensure_npm "$dir"
mediaroom_build
cd "$dir"
log "mediaroom: prettier --check"
bounded 120 npx --no-install prettier --check . >/dev/null
log "mediaroom: eslint"
bounded 300 npx --no-install eslint . --max-warnings 0
log "mediaroom: tsc"
bounded 300 npx --no-install tsc --noEmit -p .
log "mediaroom: vitest"
bounded 600 npx --no-install vitest run --reporter=dot
