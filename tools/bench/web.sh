#!/usr/bin/env bash
# Front end: built size (total and per asset, raw and Brotli) and first contentful paint of the
# sign-in page in Chromium.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/web-bench"
ensure_npm "$app"
# The sign-in page needs no backend to paint; the settings only have to be present.
(cd "$app" && VITE_SUPABASE_URL=http://127.0.0.1:9 VITE_SUPABASE_ANON_KEY=bench \
  VITE_AUTH_REDIRECT_URL=http://127.0.0.1:9/auth/callback \
  bounded 300 npx --no-install vite build --outDir "$out/dist" --emptyOutDir --logLevel error)
echo "== front end (production build)"
bounded 300 node "$app/bench/web.mjs" "$out/dist" "$(free_port)" "${WEB_BENCH_RUNS:-7}"
