# The built front end served on loopback, for the browser suites.
# shellcheck shell=bash
# Source tools/lib/common.sh first, and start the backend (tools/lib/backend.sh) before building.
#
#   page_build DIST WEB_PORT [VITE_NAME=VALUE ...]
#       builds the page into DIST for the running backend, its sign-in links leading to
#       http://127.0.0.1:WEB_PORT/auth/callback; further build settings as arguments
#   page_serve DIST WEB_PORT LOG
#       serves DIST on the port (every unknown path gets index.html) and waits until it answers;
#       sets page_server_pid

page_build() {
  local dist=$1 port=$2
  shift 2
  log "building the page for $SUPABASE_URL"
  (cd "$QUORVIN_ROOT/apps/desktop" && env VITE_SUPABASE_URL="$SUPABASE_URL" VITE_SUPABASE_ANON_KEY="$SUPABASE_ANON_KEY" \
    VITE_AUTH_REDIRECT_URL="http://127.0.0.1:$port/auth/callback" VITE_INVITE_CODE="$QUORVIN_INVITE_CODE" "$@" \
    timeout --kill-after=10 300 npx --no-install vite build --outDir "$dist" --emptyOutDir --logLevel error)
}

page_serve() {
  local dist=$1 port=$2 logfile=$3
  node "$QUORVIN_ROOT/apps/desktop/e2e/serve.mjs" "$dist" "$port" >"$logfile" 2>&1 &
  page_server_pid=$!
  for _ in $(seq 1 50); do
    curl -fsS -o /dev/null "http://127.0.0.1:$port/auth" 2>/dev/null && return 0
    sleep 0.1
  done
  curl -fsS -o /dev/null "http://127.0.0.1:$port/auth" || { log "the page server did not start"; return 1; }
}

# The common start of a browser suite: a throw-away backend in OUT/backend and the page with its
# test hooks built into OUT/dist, served on a free loopback port (sets web_port); both stop when
# the suite ends. Usage: browser_suite_start NAME OUT
browser_suite_start() {
  local name=$1 out=$2
  [ -x /usr/bin/chromium ] || die "$name: /usr/bin/chromium is missing (tools/setup/install-packages.sh)"
  ensure_npm "$QUORVIN_ROOT/apps/desktop"
  web_port=$(free_port)
  export LOCALBASE_PORT=${LOCALBASE_PORT:-54410}
  export LOCALBASE_REDIRECT_ALLOW="http://127.0.0.1:$web_port/*"
  export LOCALBASE_OTP_RESEND_INTERVAL=0 LOCALBASE_QUIET=1
  page_server_pid=""
  browser_suite_out=$out
  trap browser_suite_stop EXIT
  rm -rf "$out/backend" "$out/artifacts"
  mkdir -p "$out"
  backend_start "$out/backend"
  page_build "$out/dist" "$web_port" VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_TEST_HOOKS=1
  page_serve "$out/dist" "$web_port" "$out/serve.log"
}

browser_suite_stop() {
  [ -n "$page_server_pid" ] && kill "$page_server_pid" 2>/dev/null || true
  backend_stop "$browser_suite_out/backend" >/dev/null 2>&1 || true
}
