#!/usr/bin/env bash
# Configures and builds the desktop program with the front end embedded; prints its path last.
# The front end is built first when apps/desktop/dist (or $QUORVIN_WEB_DIST) has no index.html.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export QUORVIN_ROOT
. "$QUORVIN_ROOT/tools/lib/common.sh"
src="$QUORVIN_ROOT/apps/desktop/native"
out="${QUORVIN_NATIVE_BUILD:-$QUORVIN_ROOT/build/native}"
dist="${QUORVIN_WEB_DIST:-$QUORVIN_ROOT/apps/desktop/dist}"
lock_folder "$out"  # one build at a time in this folder (suites run side by side)
if [ ! -f "$dist/index.html" ] || [ ! -f "$dist/selftest.html" ]; then
  log "the front end is not built yet; building it"
  "$QUORVIN_ROOT/tools/build/web.sh" --out "$dist" >&2
fi
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE="${QUORVIN_BUILD_TYPE:-RelWithDebInfo}" \
  -DQUORVIN_WEB_DIST="$dist" >/dev/null
# QUORVIN_NATIVE_TARGETS narrows the build (./quorvin run builds only the program).
# shellcheck disable=SC2086
step_ninja native-build "building the desktop program" "$out/build-output.log" \
  cmake --build "$out" -j"$(build_jobs)" ${QUORVIN_NATIVE_TARGETS:+--target $QUORVIN_NATIVE_TARGETS}
echo "$out/quorvin"
