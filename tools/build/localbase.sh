#!/usr/bin/env bash
# Builds localbase into build/localbase (the server binary: build/localbase/src/server/localbase).
# Extra arguments go to cmake --build (e.g. --target NAME). Shows its step counter; the compiler's
# output goes to build-output.log in the build folder.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
# LOCALBASE_BUILD_DIR and LOCALBASE_CMAKE_ARGS (e.g. -DLOCALBASE_WITH_REALTIME=OFF) allow a
# private build beside the shared one.
out=${LOCALBASE_BUILD_DIR:-$QUORVIN_ROOT/build/localbase}
lock_folder "$out"  # one build at a time in this folder (suites run side by side)
# shellcheck disable=SC2086
cmake -S "$QUORVIN_ROOT/localbase" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE="${QUORVIN_BUILD_TYPE:-RelWithDebInfo}" ${LOCALBASE_CMAKE_ARGS:-} >/dev/null
step_ninja localbase-build "building localbase" "$out/build-output.log" \
  cmake --build "$out" -j"$(build_jobs)" "$@"
