#!/usr/bin/env bash
# Builds the front end into apps/desktop/dist.
set -euo pipefail
. "$QUORVIN_ROOT/tools/lib/common.sh"
app="$QUORVIN_ROOT/apps/desktop"
ensure_npm "$app"
(cd "$app" && npm run --silent build >/dev/null)
log "front end built: apps/desktop/dist"
