#!/usr/bin/env bash
# Screen sharing from the desktop program under Xvfb (1920x1080) to a Chromium page through
# mediaroom: frames per second and screen-to-viewer latency of the program's picker and native
# capture beside the web view's own capture of the same screen, and the computer's sound from
# PulseAudio's null sink to the other side beside the sink's monitor read raw, all in one run.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-call.sh"

export LOCALBASE_PORT=${LOCALBASE_PORT:-$(free_port)}
desktop_call_start "bench media (desktop share)" "$QUORVIN_ROOT/build/bench-desktop-share"
desktop_call_node 900 "$QUORVIN_ROOT/apps/desktop/bench/desktopShare.mjs"
