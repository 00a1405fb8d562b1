#!/usr/bin/env bash
# Native screen and audio capture: the unit tests against fakes, the session tests on a private
# Xvfb + PulseAudio session, and the commands through the real program's page.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"

native="$QUORVIN_ROOT/apps/desktop/native"
build_dir="${QUORVIN_NATIVE_BUILD:-$QUORVIN_ROOT/build/native}"
program=$(bounded 2400 "$QUORVIN_ROOT/tools/build/native.sh" | tail -1)
[ -x "$program" ] || die "capture: the program did not build"

session_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-capture.XXXXXX")
cleanup() { kill "${keeper:-}" 2>/dev/null || true; session_stop "$session_dir"; rm -rf "$session_dir"; }
trap cleanup EXIT
session_start "$session_dir"
# Keep one client connected: an X server left without clients resets, and refuses or delays
# the next connections while it does.
xprop -root -spy >/dev/null 2>&1 &
keeper=$!
pactl info >/dev/null 2>&1 || die "capture: PulseAudio did not start (see $session_dir/pulse.log)"

cd "$build_dir"
log "capture: unit tests"
with_test_lock "$build_dir" bounded 300 ctest --output-on-failure --no-tests=error -LE session -R '^capture\.'
log "capture: session tests"
with_test_lock "$build_dir" bounded 600 ctest --output-on-failure --no-tests=error -L session -R '^capture\.'

log "capture: the commands through the program's page"
sox -n -r 48000 -c 2 -b 16 "$session_dir/tone.wav" synth 3 sine 440 vol 0.5
mkdir -p "$session_dir/home"
HOME="$session_dir/home" XDG_DATA_HOME="$session_dir/home/data" \
  XDG_CONFIG_HOME="$session_dir/home/config" bounded 240 node --experimental-websocket \
  "$native/tests/capture/page/capture-through-page.mjs" "$program" "$session_dir/tone.wav"
