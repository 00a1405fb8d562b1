#!/usr/bin/env bash
# Front end: built size (total and per asset, raw and Brotli), first contentful paint of the
# sign-in page in Chromium, the conversation list's refresh against a local backend, device
# registration and messaging in Chromium (decrypt worker, opening a conversation, delivery), the
# vault inside the desktop program (native beside page hash), and the local message cache's writes
# and searches. WEB_BENCH_ONLY=messaging runs only the messaging part (with what it needs).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/web-bench"
ensure_npm "$app"
only=${WEB_BENCH_ONLY:-}
[ -z "$only" ] || [ "$only" = messaging ] || die "WEB_BENCH_ONLY knows only 'messaging'"
part() { [ -z "$only" ] || [ "$only" = "$1" ]; }
# The sign-in page needs no backend to paint; the settings only have to be present.
if part front; then
  (cd "$app" && VITE_SUPABASE_URL=http://127.0.0.1:9 VITE_SUPABASE_ANON_KEY=bench \
    VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_AUTH_REDIRECT_URL=http://127.0.0.1:9/auth/callback \
    bounded 300 npx --no-install vite build --outDir "$out/dist" --emptyOutDir --logLevel error)
  echo "== front end (production build)"
  bounded 300 node "$app/bench/web.mjs" "$out/dist" "$(free_port)" "${WEB_BENCH_RUNS:-7}"
fi

# The conversation list against a throw-away local backend: the page's data access bundled for
# Node, at 10,000 and 100,000 messages.
. "$QUORVIN_ROOT/tools/lib/backend.sh"
bench_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-web-bench.XXXXXX")
chmod 755 "$bench_dir"
trap 'backend_stop "$bench_dir/backend" >/dev/null 2>&1; rm -rf "$bench_dir"' EXIT
export LOCALBASE_PORT=${LOCALBASE_PORT:-$(free_port)} LOCALBASE_QUIET=1 LOCALBASE_OTP_RESEND_INTERVAL=0
# The page of the registration benchmark below signs up with its own address as the link's target.
web_port=$(free_port)
export LOCALBASE_REDIRECT_ALLOW="http://127.0.0.1:$web_port/*"
backend_start "$bench_dir/backend" >/dev/null
if part list; then
  (cd "$app" && bounded 300 npx --no-install vite build --ssr src/lib/conversations/conversations.ts --outDir "$out/lib" \
    --emptyOutDir --logLevel error)
  BENCH_LIB="$out/lib/conversations.js" bounded 900 node --experimental-websocket "$app/bench/conversationList.mjs"
fi

# This installation: a page built with test hooks, device registration in Chromium against the
# same backend, then the vault inside the desktop program on a private desktop session.
echo "== this installation"
(cd "$app" && VITE_SUPABASE_URL=$SUPABASE_URL VITE_SUPABASE_ANON_KEY=$SUPABASE_ANON_KEY \
  VITE_VAULT_KEY_LABEL=quorvin-test-00a: VITE_AUTH_REDIRECT_URL="http://127.0.0.1:$web_port/auth/callback" \
  VITE_INVITE_CODE=$QUORVIN_INVITE_CODE VITE_TEST_HOOKS=1 \
  bounded 300 npx --no-install vite build --outDir "$out/dist-hooks" --emptyOutDir --logLevel error)
node "$app/e2e/serve.mjs" "$out/dist-hooks" "$web_port" >"$bench_dir/serve.log" 2>&1 &
serve_pid=$!
trap 'kill "$serve_pid" 2>/dev/null; backend_stop "$bench_dir/backend" >/dev/null 2>&1; rm -rf "$bench_dir"' EXIT
for _ in $(seq 50); do curl -fsS -o /dev/null "http://127.0.0.1:$web_port/auth" 2>/dev/null && break; sleep 0.1; done
if part installation; then
  E2E_BASE_URL="http://127.0.0.1:$web_port" E2E_ARTIFACTS="$bench_dir/artifacts" \
    bounded 600 node "$app/bench/installation.mjs"
fi
echo "== messaging"
E2E_BASE_URL="http://127.0.0.1:$web_port" E2E_ARTIFACTS="$bench_dir/artifacts" \
  bounded 900 node "$app/bench/messaging.mjs"
part desktop || exit 0

. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"
cmake -S "$app/native" -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIN_WEB_DIST="$out/dist-hooks" >"$bench_dir/cmake.log"
bounded 2400 cmake --build "$out/native" --target quorvin -j"${QUORVIN_BUILD_JOBS:-$(nproc)}" >>"$bench_dir/cmake.log" ||
  { tail -30 "$bench_dir/cmake.log" >&2; die "the desktop program did not build"; }
session_start "$bench_dir/session"
trap 'kill "$serve_pid" 2>/dev/null; session_stop "$bench_dir/session" >/dev/null 2>&1
  backend_stop "$bench_dir/backend" >/dev/null 2>&1; rm -rf "$bench_dir"' EXIT
HOME="$bench_dir/home" XDG_DATA_HOME="$bench_dir/home/.local/share" XDG_CONFIG_HOME="$bench_dir/home/.config" \
  DESKTOP_COMMAND="[\"$out/native/quorvin\"]" DESKTOP_DEBUG_PORT=$(free_port) \
  bounded 900 node --experimental-websocket "$app/bench/desktop.mjs"

# The local message cache: the page's cache bundled for Node over the same SQLite with FTS5 as the
# page tests, beside a plain indexed SQLite on the same data.
(cd "$app" && bounded 300 npx --no-install vite build --ssr src/lib/messages/messageCache.ts --outDir "$out/cache-lib" \
  --emptyOutDir --logLevel error)
BENCH_LIB="$out/cache-lib/messageCache.js" bounded 900 node "$app/bench/messageCache.mjs"
