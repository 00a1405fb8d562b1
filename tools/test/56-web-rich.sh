#!/usr/bin/env bash
# Rich messages between browser installations in Debian's Chromium (encrypted files so far), against
# the built page on loopback and a throw-away local backend.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/backend.sh"
[ -x /usr/bin/chromium ] || die "56-web-rich: /usr/bin/chromium is missing (tools/setup/install-packages.sh)"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/web-rich"
ensure_npm "$app"

web_port=$(free_port)
export LOCALBASE_PORT=${LOCALBASE_PORT:-54410}
export LOCALBASE_REDIRECT_ALLOW="http://127.0.0.1:$web_port/*"
export LOCALBASE_OTP_RESEND_INTERVAL=0 LOCALBASE_QUIET=1

server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  backend_stop "$out/backend" >/dev/null 2>&1 || true
}
trap cleanup EXIT
rm -rf "$out/backend" "$out/artifacts"
mkdir -p "$out"
backend_start "$out/backend"

log "building the page for $SUPABASE_URL"
(cd "$app" && VITE_SUPABASE_URL=$SUPABASE_URL VITE_SUPABASE_ANON_KEY=$SUPABASE_ANON_KEY \
  VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_AUTH_REDIRECT_URL="http://127.0.0.1:$web_port/auth/callback" \
  VITE_INVITE_CODE=$QUORVIN_INVITE_CODE VITE_TEST_HOOKS=1 \
  bounded 300 npx --no-install vite build --outDir "$out/dist" --emptyOutDir --logLevel error)

node "$app/e2e/serve.mjs" "$out/dist" "$web_port" >"$out/serve.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 50); do
  curl -fsS -o /dev/null "http://127.0.0.1:$web_port/auth" 2>/dev/null && break
  sleep 0.1
done
curl -fsS -o /dev/null "http://127.0.0.1:$web_port/auth" || die "56-web-rich: the page server did not start"

E2E_BASE_URL="http://127.0.0.1:$web_port" E2E_ARTIFACTS="$out/artifacts" E2E_BACKEND_DIR="$out/backend" \
  bounded 600 node "$app/e2e/runRich.mjs"
log "screenshots of failures in build/web-rich/artifacts"
