#!/usr/bin/env bash
# Native screen and audio capture: formatting of the capture sources, the unit tests against
# fakes, and the session tests on a private Xvfb + PulseAudio session.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"

native="$QUORVIN_ROOT/apps/desktop/native"
capture_paths=("$native/src/platform" "$native/src/screen_sources" "$native/src/screen_capture"
  "$native/src/screen_audio" "$native/tests/capture")

log "capture: checking formatting"
mapfile -t sources < <(find "${capture_paths[@]}" -name '*.cpp' -o -name '*.hpp' | sort)
clang-format --dry-run -Werror "${sources[@]}"

# The program's build when it is usable; otherwise only the capture targets, on their own.
build_dir="$QUORVIN_ROOT/build/native"
program=""
if program=$(bounded 900 "$QUORVIN_ROOT/tools/build/native.sh" | tail -1) && [ -x "$program" ]; then
  :
else
  program=""
  log "capture: the program's build failed; building the capture targets alone"
  build_dir="$QUORVIN_ROOT/build/capture-only"
  cmake -S "$native/tests/capture/standalone" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  bounded 900 cmake --build "$build_dir" -j"$(nproc)" \
    --target capture_unit_tests capture_session_tests capture_test_window >&2
fi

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
bounded 300 ctest --output-on-failure --no-tests=error -LE session -R '^capture\.'
log "capture: session tests"
bounded 600 ctest --output-on-failure --no-tests=error -L session -R '^capture\.'

# Through the page of the real program, when it builds.
if [ -n "$program" ]; then
  log "capture: the commands through the program's page"
  sox -n -r 48000 -c 2 -b 16 "$session_dir/tone.wav" synth 3 sine 440 vol 0.5
  mkdir -p "$session_dir/home"
  HOME="$session_dir/home" XDG_DATA_HOME="$session_dir/home/data" \
    XDG_CONFIG_HOME="$session_dir/home/config" bounded 240 node --experimental-websocket \
    "$native/tests/capture/page/capture-through-page.mjs" "$program" "$session_dir/tone.wav"
else
  log "capture: the program did not build; the check through its page is skipped"
fi
