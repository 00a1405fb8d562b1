#!/usr/bin/env bash
# A two-party call through mediaroom between the desktop program's web view (built here around
# the conformance suite's call page) and a Chromium page, under Xvfb with fake devices.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/mediaroom.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"
ensure_packages

suite="$QUORVIN_ROOT/mediaroom/conformance"
out="$QUORVIN_ROOT/build/mediaroom-desktop"
mediaroom_build
ensure_npm "$suite"
lock_folder "$out" # one run at a time builds and uses this folder

# The program's embedded page: the call page with the client library beside it.
rm -rf "$out/web" "$out/run"
mkdir -p "$out/web" "$out/run"
cp "$suite/page/call.html" "$out/web/index.html"
cp "$suite/page/call.js" "$suite/page/bench.js" "$suite/node_modules/livekit-client/dist/livekit-client.umd.js" \
  "$suite/node_modules/livekit-client/dist/livekit-client.e2ee.worker.mjs" "$out/web/"
# The encryption worker's code for running in the page: a function of the scope object that stands
# for the worker's global names, the shape the app's in-page worker runs (its build makes its own).
{
  printf 'window.__quorvinInPageE2eeWorker = function (scope) {\n  with (scope) {\n'
  cat "$suite/node_modules/livekit-client/dist/livekit-client.e2ee.worker.js"
  printf '\n  }\n};\n'
} >"$out/web/e2ee-worker-in-page.js"
log "mediaroom desktop: building the program around the call page"
cmake -S "$QUORVIN_ROOT/apps/desktop/native" -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIN_WEB_DIST="$out/web" >"$out/cmake.log"
bounded 2400 cmake --build "$out/native" --target quorvin -j"${QUORVIN_JOBS:-4}" >>"$out/cmake.log" ||
  { tail -30 "$out/cmake.log" >&2; die "62-mediaroom-desktop: the program did not build"; }

cleanup() {
  mediaroom_stop "$out/run"
  session_stop "$out/run/session" >/dev/null 2>&1 || true
}
trap cleanup EXIT
export MEDIAROOM_PORT=$(free_port)
mediaroom_prepare "$out/run"
mediaroom_start "$out/run"
session_start "$out/run/session"
mkdir -p "$out/run/home"
log "mediaroom desktop: the program and Chromium in one room at $LIVEKIT_URL"
HOME="$out/run/home" XDG_DATA_HOME="$out/run/home/.local/share" XDG_CONFIG_HOME="$out/run/home/.config" \
  DESKTOP_PROGRAM="$out/native/quorvin" DESKTOP_DEBUG_PORT=$(free_port) \
  bounded 1800 node --experimental-websocket --test --test-timeout=300000 "$suite/desktop/" ||
  {
    tail -30 "$out/run/mediaroom/mediaroom.log" >&2
    exit 1
  }
