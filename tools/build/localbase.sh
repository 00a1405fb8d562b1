#!/usr/bin/env bash
# Builds localbase into build/localbase (the server binary: build/localbase/src/server/localbase).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
out="$QUORVIN_ROOT/build/localbase"
cmake -S "$QUORVIN_ROOT/localbase" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE="${QUORVIN_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$out" -j"$(nproc)" "$@"
