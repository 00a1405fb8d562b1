# A call between the desktop program and Chromium pages, for the desktop call suite and the share
# bench: a throw-away backend and mediaroom, the page with its test hooks built for them and served
# on loopback, the program with that page embedded (and the capture test window), and a private
# desktop session (Xvfb 1920x1080, PulseAudio's null sink "loop" as the speakers).
# shellcheck shell=bash
# Source tools/lib/common.sh first.
#
#   desktop_call_start NAME OUT
#       builds and starts all of it under OUT; everything stops when the shell exits
#   desktop_call_node SECONDS NODE-ARGS...
#       runs node (bounded) with what the scripts of apps/desktop/e2e/desktop-calls need

. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/mediaroom.sh"
. "$QUORVIN_ROOT/tools/lib/web-page.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"

_desktop_call_out=""
page_server_pid=""

_desktop_call_stop() {
  if [ -n "$page_server_pid" ]; then kill "$page_server_pid" 2>/dev/null || true; fi
  mediaroom_stop "$_desktop_call_out/run"
  session_stop "$_desktop_call_out/run/session" >/dev/null 2>&1 || true
  backend_stop "$_desktop_call_out/run" >/dev/null 2>&1 || true
}

desktop_call_start() {
  local name=$1 out=$2 app="$QUORVIN_ROOT/apps/desktop"
  ensure_packages
  [ -x /usr/bin/chromium ] || die "$name: /usr/bin/chromium is missing (tools/setup/install-packages.sh)"
  ensure_npm "$app"
  mediaroom_build
  [ -f "$QUORVIN_ROOT/tools/deno/package.json" ] && ensure_npm "$QUORVIN_ROOT/tools/deno"
  lock_folder "$out"
  _desktop_call_out=$out

  export LOCALBASE_PORT=${LOCALBASE_PORT:-54410} LOCALBASE_QUIET=1 LOCALBASE_OTP_RESEND_INTERVAL=0
  MEDIAROOM_PORT=$(free_port)
  export MEDIAROOM_PORT MEDIAROOM_PING_INTERVAL=2 MEDIAROOM_PING_TIMEOUT=6
  web_port=$(free_port)
  trap _desktop_call_stop EXIT
  rm -rf "$out/run"
  mkdir -p "$out/run/home"
  chmod 755 "$out/run" # the cluster runs as the postgres user
  mediaroom_prepare "$out/run"
  backend_start "$out/run"
  mediaroom_start "$out/run"

  log "$name: building the page and the program for $SUPABASE_URL"
  page_build "$out/dist" "$web_port" VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_TEST_HOOKS=1
  cmake -S "$app/native" -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVIN_WEB_DIST="$out/dist" >"$out/cmake.log"
  bounded 2400 cmake --build "$out/native" -j"${QUORVIN_JOBS:-4}" --target quorvin capture_test_window \
    >>"$out/cmake.log" || { tail -30 "$out/cmake.log" >&2; die "$name: the program did not build"; }

  page_serve "$out/dist" "$web_port" "$out/serve.log"
  session_start "$out/run/session"
  log "$name: the program and Chromium against $LIVEKIT_URL"
}

desktop_call_node() {
  local secs=$1 out=$_desktop_call_out
  shift
  HOME="$out/run/home" XDG_DATA_HOME="$out/run/home/.local/share" XDG_CONFIG_HOME="$out/run/home/.config" \
    E2E_BASE_URL="http://127.0.0.1:$web_port" E2E_ARTIFACTS="$out/artifacts" DESKTOP_PROGRAM="$out/native/quorvin" \
    DESKTOP_DEBUG_PORT=$(free_port) \
    TEST_WINDOW="$(find "$out/native" -type f -name capture_test_window -perm -u+x | head -1)" \
    bounded "$secs" node --experimental-websocket "$@"
}
