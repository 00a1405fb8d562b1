#!/usr/bin/env bash
# Text messaging between the desktop program under Xvfb and a Chromium page, both on one built
# page and one throw-away local backend; the backend stops and the program, restarted, shows and
# searches the conversation from its local cache (straight after sign-up too), and the tray's
# count follows the page's (a fake tray host on the session bus reads it).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"
[ -x /usr/bin/chromium ] || die "55-desktop-messaging: /usr/bin/chromium is missing (tools/setup/install-packages.sh)"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/desktop-messaging"
ensure_npm "$app"
lock_folder "$out" # one run at a time builds and uses this folder

web_port=$(free_port)
export LOCALBASE_PORT=${LOCALBASE_PORT:-54410}
export LOCALBASE_REDIRECT_ALLOW="http://127.0.0.1:$web_port/*"
export LOCALBASE_OTP_RESEND_INTERVAL=0 LOCALBASE_QUIET=1

server_pid=""
watcher_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$watcher_pid" ] && kill "$watcher_pid" 2>/dev/null || true
  session_stop "$out/session" >/dev/null 2>&1 || true
  backend_stop "$out/backend" >/dev/null 2>&1 || true
}
trap cleanup EXIT
rm -rf "$out/backend" "$out/home" "$out/artifacts"
mkdir -p "$out/home"
backend_start "$out/backend"

log "building the page and the program for $SUPABASE_URL"
(cd "$app" && VITE_SUPABASE_URL=$SUPABASE_URL VITE_SUPABASE_ANON_KEY=$SUPABASE_ANON_KEY \
  VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_AUTH_REDIRECT_URL="http://127.0.0.1:$web_port/auth/callback" \
  VITE_INVITE_CODE=$QUORVIN_INVITE_CODE VITE_TEST_HOOKS=1 \
  bounded 300 npx --no-install vite build --outDir "$out/dist" --emptyOutDir --logLevel error)
cmake -S "$app/native" -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIN_WEB_DIST="$out/dist" >"$out/cmake.log"
bounded 2400 cmake --build "$out/native" --target quorvin quorvin_fake_status_notifier_watcher \
  -j"${QUORVIN_JOBS:-4}" >>"$out/cmake.log" ||
  { tail -30 "$out/cmake.log" >&2; die "55-desktop-messaging: the program did not build"; }

node "$app/e2e/serve.mjs" "$out/dist" "$web_port" >"$out/serve.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 50); do
  curl -fsS -o /dev/null "http://127.0.0.1:$web_port/auth" 2>/dev/null && break
  sleep 0.1
done
curl -fsS -o /dev/null "http://127.0.0.1:$web_port/auth" || die "55-desktop-messaging: the page server did not start"

session_start "$out/session"
rm -f "$out/watcher.out"
"$(find "$out/native" -type f -name quorvin_fake_status_notifier_watcher -perm -u+x | head -1)" \
  >"$out/watcher.out" 2>&1 &
watcher_pid=$!
for _ in $(seq 600); do
  grep -qs ready "$out/watcher.out" && break
  kill -0 "$watcher_pid" 2>/dev/null || break
  sleep 0.1
done
grep -qs ready "$out/watcher.out" || die "55-desktop-messaging: the fake tray host did not start"
# A private home, so the program's stored web data and vault belong to this run only.
HOME="$out/home" XDG_DATA_HOME="$out/home/.local/share" XDG_CONFIG_HOME="$out/home/.config" \
  DESKTOP_COMMAND="[\"$out/native/quorvin\"]" DESKTOP_DEBUG_PORT=$(free_port) \
  E2E_BASE_URL="http://127.0.0.1:$web_port" E2E_ARTIFACTS="$out/artifacts" E2E_BACKEND_DIR="$out/backend" \
  DESKTOP_TRAY_OUT="$out/watcher.out" bounded 1800 node --experimental-websocket "$app/e2e/desktopMessaging.mjs"
