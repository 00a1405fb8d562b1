#!/usr/bin/env bash
# People and conversations in Debian's Chromium, between several signed-up users against a
# throw-away local backend: friends, direct conversations and groups, the conversation list, the
# admin page, and web push through a loopback push service.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/web-page.sh"
[ -x /usr/bin/chromium ] || die "53-web-people: /usr/bin/chromium is missing (tools/setup/install-packages.sh)"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/web-people"
ensure_npm "$app"

web_port=$(free_port)
push_port=$(free_port)
export LOCALBASE_PORT=${LOCALBASE_PORT:-54410}
export LOCALBASE_REDIRECT_ALLOW="http://127.0.0.1:$web_port/*"
export LOCALBASE_OTP_RESEND_INTERVAL=0 LOCALBASE_QUIET=1
# The push sender may reach the test's push service, which is neither public nor HTTPS.
export WEB_PUSH_ALLOW_HOSTS="127.0.0.1:$push_port"

page_server_pid=""
cleanup() {
  [ -n "$page_server_pid" ] && kill "$page_server_pid" 2>/dev/null || true
  backend_stop "$out/backend" >/dev/null 2>&1 || true
}
trap cleanup EXIT
rm -rf "$out/backend" "$out/artifacts"
mkdir -p "$out"
backend_start "$out/backend"
page_build "$out/dist" "$web_port" VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_TEST_HOOKS=1 VITE_WEB_PUSH_PUBLIC_KEY="$WEB_PUSH_VAPID_PUBLIC_KEY"
page_serve "$out/dist" "$web_port" "$out/serve.log"

E2E_BASE_URL="http://127.0.0.1:$web_port" E2E_ARTIFACTS="$out/artifacts" E2E_PUSH_PORT=$push_port \
  bounded 1800 node "$app/e2e/people.mjs"
