#!/usr/bin/env bash
# Calls between people who signed up on the built front end, each in a Chromium of their own (fake
# camera, a tone of their own as microphone, a PulseAudio sink of their own as speakers, under a
# private Xvfb), against a throw-away local backend and mediaroom: ringing, answering, what each
# one hears, mute, deafen, push-to-talk, sharing, joining a running call and media encryption.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/mediaroom.sh"
. "$QUORVIN_ROOT/tools/lib/web-page.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"
ensure_packages
[ -x /usr/bin/chromium ] || die "53-web-calls: /usr/bin/chromium is missing (tools/setup/install-packages.sh)"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/web-calls"
ensure_npm "$app"
mediaroom_build
[ -f "$QUORVIN_ROOT/tools/deno/package.json" ] && ensure_npm "$QUORVIN_ROOT/tools/deno"
lock_folder "$out"

export LOCALBASE_PORT=${LOCALBASE_PORT:-54410} LOCALBASE_QUIET=1 LOCALBASE_OTP_RESEND_INTERVAL=0
export MEDIAROOM_PORT=$(free_port) MEDIAROOM_PING_INTERVAL=2 MEDIAROOM_PING_TIMEOUT=6
web_port=$(free_port)
page_server_pid=""
cleanup() {
  [ -n "$page_server_pid" ] && kill "$page_server_pid" 2>/dev/null || true
  mediaroom_stop "$out/run"
  session_stop "$out/run/session" >/dev/null 2>&1 || true
  backend_stop "$out/run" >/dev/null 2>&1 || true
}
trap cleanup EXIT
rm -rf "$out/run" "$out/artifacts"
mkdir -p "$out/run"
chmod 755 "$out/run" # the cluster runs as the postgres user
mediaroom_prepare "$out/run"
backend_start "$out/run"
mediaroom_start "$out/run"

page_build "$out/dist" "$web_port" VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_TEST_HOOKS=1
page_serve "$out/dist" "$web_port" "$out/serve.log"
session_start "$out/run/session"

log "53-web-calls: pages against $LIVEKIT_URL"
# Bounds for broken runs only: on a loaded machine one file of calls takes several minutes.
E2E_BASE_URL="http://127.0.0.1:$web_port" E2E_ARTIFACTS="$out/artifacts" \
  bounded 1500 node --experimental-websocket --test --test-concurrency=1 --test-timeout=900000 \
  ${CALLS_TEST_PATTERN:+--test-name-pattern="$CALLS_TEST_PATTERN"} ${CALLS_TEST_FILES:-"$app/e2e/calls/"} ||
  {
    tail -30 "$out/run/mediaroom/mediaroom.log" >&2
    exit 1
  }
