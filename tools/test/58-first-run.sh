#!/usr/bin/env bash
# A newcomer's first `./quorvin run --web`: the one entry point sets up the backend, mediaroom and
# the production page, and two new users sign up, befriend, chat and call through it in Debian's
# Chromium. Its data and page live under build/first-run, never in a developer's own data folder.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/first-run"
[ -x /usr/bin/chromium ] || die "58-first-run: /usr/bin/chromium is missing (tools/setup/install-packages.sh)"
rm -rf "$out"
mkdir -p "$out"

export QUORVIN_WEB_PORT LOCALBASE_PORT MEDIAROOM_PORT
QUORVIN_WEB_PORT=$(free_port)
LOCALBASE_PORT=${LOCALBASE_PORT:-54430}
MEDIAROOM_PORT=$(free_port)
export QUORVIN_RUN_DATA="$out/backend" QUORVIN_RUN_DIST="$out/dist" LOCALBASE_OTP_RESEND_INTERVAL=0

# Its own process group, so that the end reaches the page server, mediaroom and localbase alike.
setsid "$QUORVIN_ROOT/quorvin" run --web >"$out/run.log" 2>&1 &
run_pid=$!
stop_run() {
  kill -INT -- "-$run_pid" 2>/dev/null || true
  # The run's own stop ends mediaroom and the backend; the group is killed only if that hangs.
  for _ in $(seq 1 300); do
    kill -0 "$run_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$run_pid" 2>/dev/null || true
}
trap stop_run EXIT

# The first start builds what is missing; bounded, and its output shown if it never gets there.
ready=0
for _ in $(seq 1 1200); do
  grep -q "front end: http://127.0.0.1:$QUORVIN_WEB_PORT/" "$out/run.log" && ready=1 && break
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.5
done
if [ "$ready" -eq 0 ]; then
  tail -40 "$out/run.log" >&2
  die "58-first-run: ./quorvin run --web did not serve the page"
fi
for _ in $(seq 1 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$QUORVIN_WEB_PORT/" 2>/dev/null && break
  sleep 0.1
done

set -a
. "$out/backend/backend.env"
set +a
E2E_BASE_URL="http://127.0.0.1:$QUORVIN_WEB_PORT" E2E_ARTIFACTS="$out/artifacts" \
  bounded 300 node "$app/e2e/firstRun.mjs"
