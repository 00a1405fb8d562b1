#!/usr/bin/env bash
# People and conversations inside the desktop program under Xvfb, with a second user in Chromium:
# the update banner against a local HTTPS update server (a bad signature refused, a good one
# installed), unread badges on the row, the rail and the tray, and the friends and admin pages.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"
. "$QUORVIN_ROOT/tools/lib/web-page.sh"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/desktop-people"
ensure_npm "$app"

web_port=$(free_port)
update_port=$(free_port)
export LOCALBASE_PORT=${LOCALBASE_PORT:-54410} LOCALBASE_OTP_RESEND_INTERVAL=0 LOCALBASE_QUIET=1
export LOCALBASE_REDIRECT_ALLOW="http://127.0.0.1:$web_port/*"
page_server_pid=""
cleanup() {
  [ -n "$page_server_pid" ] && kill "$page_server_pid" 2>/dev/null || true
  session_stop "$out/session" >/dev/null 2>&1 || true
  backend_stop "$out/backend" >/dev/null 2>&1 || true
}
trap cleanup EXIT
rm -rf "$out/backend" "$out/home" "$out/update" "$out/artifacts"
mkdir -p "$out/home" "$out/update"
backend_start "$out/backend"
page_build "$out/dist" "$web_port" VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_TEST_HOOKS=1
page_serve "$out/dist" "$web_port" "$out/serve.log"

# The program's configuration for this run: its updater asks the run's update server, trusts the
# run's certificate and key, and replaces a file of the run instead of itself.
pubkey=$(node "$app/e2e/updateServer.mjs" prepare "$out/update")
printf 'the program before the update' >"$out/update/installed.bin"
node -e '
  const fs = require("node:fs");
  const [src, dst, port, pubkey, dir] = process.argv.slice(1);
  const config = JSON.parse(fs.readFileSync(src, "utf8"));
  config.plugins.updater = {
    ...config.plugins.updater,
    endpoints: [`https://127.0.0.1:${port}/latest.json`],
    pubkey,
    caFile: `${dir}/update-server.crt`,
    installTarget: `${dir}/installed.bin`,
    restart: false,
  };
  fs.writeFileSync(dst, JSON.stringify(config, null, 2));
' "$app/native/src/lib/context/app_config.json" "$out/app_config.json" "$update_port" "$pubkey" "$out/update"

log "building the program with the run's configuration"
cmake -S "$app/native" -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIN_WEB_DIST="$out/dist" -DQUORVIN_APP_CONFIG="$out/app_config.json" >"$out/cmake.log"
bounded 1200 cmake --build "$out/native" --target quorvin quorvin_fake_status_notifier_watcher -j"${QUORVIN_JOBS:-4}" \
  >>"$out/cmake.log" || { tail -30 "$out/cmake.log" >&2; die "54-desktop-people: the program did not build"; }
watcher=$(find "$out/native" -name quorvin_fake_status_notifier_watcher -type f -perm -u+x | head -1)

session_start "$out/session"
HOME="$out/home" XDG_DATA_HOME="$out/home/.local/share" XDG_CONFIG_HOME="$out/home/.config" \
  DESKTOP_COMMAND="[\"$out/native/quorvin\"]" DESKTOP_DEBUG_PORT=$(free_port) DESKTOP_FAKE_WATCHER="$watcher" \
  UPDATE_DIR="$out/update" UPDATE_PORT=$update_port UPDATE_INSTALL_TARGET="$out/update/installed.bin" \
  E2E_BASE_URL="http://127.0.0.1:$web_port" E2E_ARTIFACTS="$out/artifacts" \
  bounded 1800 node --experimental-websocket "$app/e2e/desktop-people.mjs"
