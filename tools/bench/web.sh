#!/usr/bin/env bash
# Front end: built size (total and per asset, raw and Brotli), first contentful paint of the
# sign-in page in Chromium, and the conversation list's refresh against a local backend.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/web-bench"
ensure_npm "$app"
# The sign-in page needs no backend to paint; the settings only have to be present.
(cd "$app" && VITE_SUPABASE_URL=http://127.0.0.1:9 VITE_SUPABASE_ANON_KEY=bench \
  VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_AUTH_REDIRECT_URL=http://127.0.0.1:9/auth/callback \
  bounded 300 npx --no-install vite build --outDir "$out/dist" --emptyOutDir --logLevel error)
echo "== front end (production build)"
bounded 300 node "$app/bench/web.mjs" "$out/dist" "$(free_port)" "${WEB_BENCH_RUNS:-7}"

# The conversation list against a throw-away local backend: the page's data access bundled for
# Node, at 10,000 and 100,000 messages.
. "$QUORVIN_ROOT/tools/lib/backend.sh"
bench_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-web-bench.XXXXXX")
chmod 755 "$bench_dir"
trap 'backend_stop "$bench_dir/backend" >/dev/null 2>&1; rm -rf "$bench_dir"' EXIT
export LOCALBASE_PORT=${LOCALBASE_PORT:-$(free_port)} LOCALBASE_QUIET=1 LOCALBASE_OTP_RESEND_INTERVAL=0
backend_start "$bench_dir/backend" >/dev/null
(cd "$app" && bounded 300 npx --no-install vite build --ssr src/lib/conversations.ts --outDir "$out/lib" \
  --emptyOutDir --logLevel error)
BENCH_LIB="$out/lib/conversations.js" bounded 900 node --experimental-websocket "$app/bench/conversationList.mjs"
