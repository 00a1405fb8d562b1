#!/usr/bin/env bash
# The front end inside the desktop program under Xvfb, with a private D-Bus session that has a
# fake tray host and a fake notification daemon: sign-up, device and vault file, kills during
# vault writes, the tray count, a notification, start with the system, a restart, the page's
# content-security policy, a crashed page process, and two users on one installation.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/desktop-e2e"
ensure_npm "$app"

export LOCALBASE_PORT=${LOCALBASE_PORT:-54410} LOCALBASE_OTP_RESEND_INTERVAL=0 LOCALBASE_QUIET=1
fakes=()
cleanup() {
  for p in "${fakes[@]}"; do kill "$p" 2>/dev/null || true; done
  session_stop "$out/session" >/dev/null 2>&1 || true
  backend_stop "$out/backend" >/dev/null 2>&1 || true
}
trap cleanup EXIT
rm -rf "$out/backend" "$out/home"
mkdir -p "$out/home"
backend_start "$out/backend"

log "building the page and the program for $SUPABASE_URL"
(cd "$app" && VITE_SUPABASE_URL=$SUPABASE_URL VITE_SUPABASE_ANON_KEY=$SUPABASE_ANON_KEY \
  VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_AUTH_REDIRECT_URL=http://localhost:1420/auth/callback \
  VITE_INVITE_CODE=$QUORVIN_INVITE_CODE VITE_TEST_HOOKS=1 \
  bounded 300 npx --no-install vite build --outDir "$out/dist" --emptyOutDir --logLevel error)
cmake -S "$app/native" -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIN_WEB_DIST="$out/dist" >"$out/cmake.log"
bounded 1200 cmake --build "$out/native" -j"$(nproc)" \
  --target quorvin quorvin_fake_status_notifier_watcher quorvin_fake_notification_daemon >>"$out/cmake.log" ||
  { tail -30 "$out/cmake.log" >&2; die "52-desktop-e2e: the program did not build"; }
fake() { find "$out/native" -type f -name "quorvin_fake_$1" -perm -u+x | head -1; }

session_start "$out/session"
# A previous run's "ready" must not count: each fake writes its file only after its lookup.
rm -f "$out/watcher.out" "$out/daemon.out"
"$(fake status_notifier_watcher)" >"$out/watcher.out" 2>&1 &
fakes+=($!)
"$(fake notification_daemon)" >"$out/daemon.out" 2>&1 &
fakes+=($!)
# A loaded machine can take a while to start them; a fake that died is reported at once.
for _ in $(seq 600); do
  grep -qs ready "$out/watcher.out" && grep -qs ready "$out/daemon.out" && break
  kill -0 "${fakes[@]}" 2>/dev/null || { cat "$out/watcher.out" "$out/daemon.out" >&2 2>/dev/null; break; }
  sleep 0.1
done
grep -qs ready "$out/daemon.out" || die "52-desktop-e2e: the fake notification daemon did not start"

# A private home, so the program's stored web data, vault and autostart entry belong to this run.
HOME="$out/home" XDG_DATA_HOME="$out/home/.local/share" XDG_CONFIG_HOME="$out/home/.config" \
  DESKTOP_COMMAND="[\"$out/native/quorvin\"]" DESKTOP_DEBUG_PORT=$(free_port) \
  DESKTOP_NOTIFY_OUT="$out/daemon.out" DESKTOP_TRAY_OUT="$out/watcher.out" \
  bounded 1800 node --experimental-websocket "$app/e2e/desktop.mjs"
