#!/usr/bin/env bash
# Text messaging between two browser installations in Debian's Chromium, against the built page on
# loopback and a throw-away local backend that the suite stops and starts again.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/web-page.sh"
[ -x /usr/bin/chromium ] || die "54-web-messaging: /usr/bin/chromium is missing (tools/setup/install-packages.sh)"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/web-messaging"
ensure_npm "$app"

web_port=$(free_port)
export LOCALBASE_PORT=${LOCALBASE_PORT:-54410}
export LOCALBASE_REDIRECT_ALLOW="http://127.0.0.1:$web_port/*"
export LOCALBASE_OTP_RESEND_INTERVAL=0 LOCALBASE_QUIET=1

page_server_pid=""
cleanup() {
  [ -n "$page_server_pid" ] && kill "$page_server_pid" 2>/dev/null || true
  backend_stop "$out/backend" >/dev/null 2>&1 || true
}
trap cleanup EXIT
rm -rf "$out/backend" "$out/artifacts"
mkdir -p "$out"
backend_start "$out/backend"

page_build "$out/dist" "$web_port" VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_TEST_HOOKS=1
page_serve "$out/dist" "$web_port" "$out/serve.log"

E2E_BASE_URL="http://127.0.0.1:$web_port" E2E_ARTIFACTS="$out/artifacts" E2E_BACKEND_DIR="$out/backend" \
  bounded 600 node "$app/e2e/runMessaging.mjs"
log "screenshots of failures in build/web-messaging/artifacts"
