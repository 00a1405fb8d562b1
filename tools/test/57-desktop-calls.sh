#!/usr/bin/env bash
# Calls between the desktop program (under Xvfb, PulseAudio's null sink as its speakers) and a
# Chromium page, against a throw-away local backend and mediaroom: audio both ways, the global
# push-to-talk key, the picker, a shared window that closes, and the computer's sound in a share.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-call.sh"

out="$QUORVIN_ROOT/build/desktop-calls"
desktop_call_start 57-desktop-calls "$out"
desktop_call_node 900 --test --test-timeout=600000 ${DESKTOP_CALLS_TEST_PATTERN:+--test-name-pattern="$DESKTOP_CALLS_TEST_PATTERN"} "$QUORVIN_ROOT/apps/desktop/e2e/desktop-calls/" ||
  {
    tail -30 "$out/run/mediaroom/mediaroom.log" >&2
    exit 1
  }
