#!/usr/bin/env bash
# Calls between the desktop program (under Xvfb, PulseAudio's null sink as its speakers) and a
# Chromium page, against a throw-away local backend and mediaroom: audio both ways, the global
# push-to-talk key, and the computer's sound in a screen share.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/mediaroom.sh"
. "$QUORVIN_ROOT/tools/lib/web-page.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"
ensure_packages
[ -x /usr/bin/chromium ] || die "57-desktop-calls: /usr/bin/chromium is missing (tools/setup/install-packages.sh)"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/desktop-calls"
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
rm -rf "$out/run"
mkdir -p "$out/run/home"
chmod 755 "$out/run" # the cluster runs as the postgres user
mediaroom_prepare "$out/run"
backend_start "$out/run"
mediaroom_start "$out/run"

log "57-desktop-calls: building the page and the program for $SUPABASE_URL"
page_build "$out/dist" "$web_port" VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_TEST_HOOKS=1
cmake -S "$app/native" -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIN_WEB_DIST="$out/dist" >"$out/cmake.log"
bounded 2400 cmake --build "$out/native" -j"${QUORVIN_JOBS:-4}" --target quorvin capture_test_window \
  >>"$out/cmake.log" || { tail -30 "$out/cmake.log" >&2; die "57-desktop-calls: the program did not build"; }
test_window=$(find "$out/native" -type f -name capture_test_window -perm -u+x | head -1)

page_serve "$out/dist" "$web_port" "$out/serve.log"
session_start "$out/run/session"
log "57-desktop-calls: the program and Chromium against $LIVEKIT_URL"
HOME="$out/run/home" XDG_DATA_HOME="$out/run/home/.local/share" XDG_CONFIG_HOME="$out/run/home/.config" \
  E2E_BASE_URL="http://127.0.0.1:$web_port" DESKTOP_PROGRAM="$out/native/quorvin" \
  DESKTOP_DEBUG_PORT=$(free_port) TEST_WINDOW="$test_window" \
  bounded 900 node --experimental-websocket --test --test-timeout=600000 "$app/e2e/desktop-calls/" ||
  {
    tail -30 "$out/run/mediaroom/mediaroom.log" >&2
    exit 1
  }
