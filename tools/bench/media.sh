#!/usr/bin/env bash
# Calls through mediaroom in Debian's Chromium: join time, audio glass-to-glass latency and the
# server's CPU and memory per forwarded stream from 2 to 8 participants, each beside its floor
# (two pages connected directly; a bare UDP relay of the same packets) measured in the same run.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/mediaroom.sh"
[ -x /usr/bin/chromium ] || die "bench media: /usr/bin/chromium is missing"
mediaroom_build
ensure_npm "$QUORVIN_ROOT/mediaroom/conformance"
bounded 900 node "$QUORVIN_ROOT/mediaroom/conformance/bench/media.mjs"
