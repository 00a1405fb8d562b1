#!/usr/bin/env bash
# The sign-up inside the desktop program under Xvfb: the page in the program's web view reaches the
# local backend, and the session survives a restart of the program.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/desktop-signin"
ensure_npm "$app"

export LOCALBASE_PORT=${LOCALBASE_PORT:-54410} LOCALBASE_OTP_RESEND_INTERVAL=0 LOCALBASE_QUIET=1
cleanup() {
  session_stop "$out/session" >/dev/null 2>&1 || true
  backend_stop "$out/backend" >/dev/null 2>&1 || true
}
trap cleanup EXIT
rm -rf "$out/backend" "$out/home"
mkdir -p "$out/home"
backend_start "$out/backend"

log "building the page and the program for $SUPABASE_URL"
(cd "$app" && VITE_SUPABASE_URL=$SUPABASE_URL VITE_SUPABASE_ANON_KEY=$SUPABASE_ANON_KEY \
  VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_AUTH_REDIRECT_URL=http://localhost:1420/auth/callback VITE_INVITE_CODE=$QUORVIN_INVITE_CODE \
  bounded 300 npx --no-install vite build --outDir "$out/dist" --emptyOutDir --logLevel error)
cmake -S "$app/native" -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIN_WEB_DIST="$out/dist" >"$out/cmake.log"
bounded 1200 cmake --build "$out/native" --target quorvin -j"$(nproc)" >>"$out/cmake.log" ||
  { tail -30 "$out/cmake.log" >&2; die "52-desktop-signin: the program did not build"; }

session_start "$out/session"
# A private home, so the program's stored web data belongs to this run only.
HOME="$out/home" XDG_DATA_HOME="$out/home/.local/share" XDG_CONFIG_HOME="$out/home/.config" \
  DESKTOP_COMMAND="[\"$out/native/quorvin\"]" DESKTOP_DEBUG_PORT=$(free_port) \
  bounded 300 node --experimental-websocket "$app/e2e/desktop-signin.mjs"
