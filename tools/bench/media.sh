#!/usr/bin/env bash
# Calls through mediaroom in Debian's Chromium: join time, audio glass-to-glass latency and the
# server's CPU and memory per forwarded stream from 2 to 8 participants, each beside its floor
# (two pages connected directly; a bare UDP relay of the same packets) measured in the same run;
# then calls through the product: press-to-ring, accept-to-audio and accept-to-video beside their
# floors; then screen sharing from the desktop program (tools/bench/media.d/desktop-share.sh).
# MEDIA_BENCH_PART=rooms, =calls or =desktop runs only that part.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/mediaroom.sh"
[ -x /usr/bin/chromium ] || die "bench media: /usr/bin/chromium is missing"
part=${MEDIA_BENCH_PART:-all}
mediaroom_build
if [ "$part" = all ] || [ "$part" = rooms ]; then
  ensure_npm "$QUORVIN_ROOT/mediaroom/conformance"
  bounded 900 node "$QUORVIN_ROOT/mediaroom/conformance/bench/media.mjs"
fi
[ "$part" = rooms ] && exit 0
# Before the calls part, whose backend would hold the port until this script ends.
[ "$part" != calls ] && "$QUORVIN_ROOT/tools/bench/media.d/desktop-share.sh"
[ "$part" = desktop ] && exit 0

# Calls through the product: pages of the built front end (test hooks) against a throw-away local
# backend and this mediaroom; press-to-ring, accept-to-audio and accept-to-video beside their floors.
echo "== calls through the product"
. "$QUORVIN_ROOT/tools/lib/backend.sh"
app="$QUORVIN_ROOT/apps/desktop"
ensure_npm "$app"
[ -f "$QUORVIN_ROOT/tools/deno/package.json" ] && ensure_npm "$QUORVIN_ROOT/tools/deno"
bench_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-call-bench.XXXXXX")
chmod 755 "$bench_dir" # the cluster runs as the postgres user
export LOCALBASE_PORT=${LOCALBASE_PORT:-$(free_port)} LOCALBASE_QUIET=1 LOCALBASE_OTP_RESEND_INTERVAL=0
export MEDIAROOM_PORT=$(free_port)
web_port=$(free_port)
serve_pid=""
trap '[ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null; mediaroom_stop "$bench_dir"
  backend_stop "$bench_dir" >/dev/null 2>&1; rm -rf "$bench_dir"' EXIT
mediaroom_prepare "$bench_dir"
backend_start "$bench_dir" >/dev/null
mediaroom_start "$bench_dir"
(cd "$app" && VITE_SUPABASE_URL=$SUPABASE_URL VITE_SUPABASE_ANON_KEY=$SUPABASE_ANON_KEY \
  VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_AUTH_REDIRECT_URL="http://127.0.0.1:$web_port/auth/callback" \
  VITE_TEST_HOOKS=1 bounded 300 npx --no-install vite build --outDir "$bench_dir/dist" --emptyOutDir --logLevel error)
node "$app/e2e/serve.mjs" "$bench_dir/dist" "$web_port" >"$bench_dir/serve.log" 2>&1 &
serve_pid=$!
for _ in $(seq 50); do
  curl -fsS -o /dev/null "http://127.0.0.1:$web_port/callharness.html" 2>/dev/null && break
  sleep 0.1
done
E2E_BASE_URL="http://127.0.0.1:$web_port" bounded 600 node --experimental-websocket "$app/bench/calls.mjs"
