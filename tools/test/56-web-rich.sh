#!/usr/bin/env bash
# Rich messages between browser installations in Debian's Chromium, against the built page on
# loopback and a throw-away local backend.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/web-page.sh"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/web-rich"
browser_suite_start 56-web-rich "$out"

E2E_BASE_URL="http://127.0.0.1:$web_port" E2E_ARTIFACTS="$out/artifacts" E2E_BACKEND_DIR="$out/backend" \
  bounded 1800 node "$app/e2e/runRich.mjs"
log "screenshots of failures in build/web-rich/artifacts"
