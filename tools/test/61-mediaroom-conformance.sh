#!/usr/bin/env bash
# mediaroom against the real livekit-client in Debian's Chromium (two and three pages with fake
# devices, clear and end-to-end encrypted media, both signalling paths, sessions that drop and
# resume), joined with tokens from the backend's mint-livekit-token on a throw-away local backend
# that signs with mediaroom's key pair.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/mediaroom.sh"
ensure_packages
[ -x /usr/bin/chromium ] || die "61-mediaroom-conformance: /usr/bin/chromium is missing"

suite="$QUORVIN_ROOT/mediaroom/conformance"
mediaroom_build
ensure_npm "$suite"
[ -f "$QUORVIN_ROOT/tools/deno/package.json" ] && ensure_npm "$QUORVIN_ROOT/tools/deno"

dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-mediaroom.XXXXXX")
chmod 755 "$dir" # the cluster runs as the postgres user
cleanup() {
  mediaroom_stop "$dir"
  backend_stop "$dir"
  rm -rf "$dir"
}
trap cleanup EXIT

export LOCALBASE_PORT=${LOCALBASE_PORT:-54410} LOCALBASE_QUIET=1 LOCALBASE_OTP_RESEND_INTERVAL=0
# Short pings and a short resume window, so that a vanished participant is dropped within seconds.
export MEDIAROOM_PORT=$(free_port) MEDIAROOM_PING_INTERVAL=2 MEDIAROOM_PING_TIMEOUT=6 MEDIAROOM_RESUME_WINDOW=8
mediaroom_prepare "$dir"
log "mediaroom conformance: starting the backend and mediaroom"
backend_start "$dir"
mediaroom_start "$dir"
log "mediaroom conformance: livekit-client in Chromium against $LIVEKIT_URL"
# MEDIAROOM_TEST_PATTERN runs only the tests whose names match.
(cd "$suite" && bounded 1800 node --test --test-concurrency=1 --test-timeout=600000 \
  ${MEDIAROOM_TEST_PATTERN:+--test-name-pattern="$MEDIAROOM_TEST_PATTERN"} tests/) ||
  {
    tail -30 "$dir/mediaroom/mediaroom.log" >&2
    exit 1
  }
