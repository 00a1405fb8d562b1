#!/usr/bin/env bash
# Capture figures on a private desktop session: frames per second of a 1920x1080 screen
# captured into 1280x720, per-frame grab, scale and JPEG encode times, and the delay from
# playing a tone to its first audio frame (natively, and in the program's page when it is built).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"

native="$QUORVIN_ROOT/apps/desktop/native"
build_dir="${QUORVIN_NATIVE_BUILD:-$QUORVIN_ROOT/build/native}"
program=$(bounded 2400 "$QUORVIN_ROOT/tools/build/native.sh" | tail -1)

session_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-capture-bench.XXXXXX")
cleanup() { kill "${keeper:-}" 2>/dev/null || true; session_stop "$session_dir"; rm -rf "$session_dir"; }
trap cleanup EXIT
session_start "$session_dir"

# Keep one client connected: an X server left without clients resets, and refuses or delays
# the next connections while it does.
xprop -root -spy >/dev/null 2>&1 &
keeper=$!
# A busy picture on the screen, so the encoder sees photo-like content rather than black.
if command -v convert >/dev/null && command -v display >/dev/null; then
  convert -size 1920x1080 plasma:fractal -blur 0x1 "$session_dir/background.png" 2>/dev/null &&
    bounded 20 display -window root "$session_dir/background.png" 2>/dev/null || true
fi

echo "== native capture (1920x1080 screen; stream at fps 60 into 1280x720) =="
TMPDIR="$session_dir" bounded 300 "$build_dir/tests/capture/capture_bench" \
  --benchmark_min_time=1 --benchmark_counters_tabular=true

# The same delay as the page sees it, through the real program.
if [ -x "$program" ]; then
  sox -n -r 48000 -c 2 -b 16 "$session_dir/tone.wav" synth 3 sine 440 vol 0.5
  mkdir -p "$session_dir/home"
  HOME="$session_dir/home" XDG_DATA_HOME="$session_dir/home/data" \
    XDG_CONFIG_HOME="$session_dir/home/config" bounded 240 node --experimental-websocket \
    "$native/tests/capture/page/capture-through-page.mjs" "$program" "$session_dir/tone.wav" |
    sed -n 's/.*first loud frame after \([0-9]*\) ms.*/tone to first audio frame in the page: \1 ms/p'
else
  echo "tone to first audio frame in the page: skipped (build the program with ./quorvin build)"
fi
