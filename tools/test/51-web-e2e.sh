#!/usr/bin/env bash
# Front end in Debian's Chromium: sign-up, sign-in, session, language, theme and error boundaries,
# devices, conversation keys and backups, against the built page on loopback, a throw-away local
# backend and mediaroom (a call that must refuse to start unencrypted).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/web-page.sh"
. "$QUORVIN_ROOT/tools/lib/mediaroom.sh"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/web-e2e"
mediaroom_build
export MEDIAROOM_PORT=$(free_port)
mkdir -p "$out"
# The token function signs with mediaroom's key pair, so it is made before the backend starts.
mediaroom_prepare "$out"
browser_suite_start 51-web-e2e "$out"
trap 'mediaroom_stop "$out"; browser_suite_stop' EXIT
mediaroom_start "$out"

E2E_BASE_URL="http://127.0.0.1:$web_port" E2E_ARTIFACTS="$out/artifacts" \
  bounded 1800 node "$app/e2e/run.mjs"
log "screenshots in build/web-e2e/artifacts"
