#!/usr/bin/env bash
# Configures and builds the desktop program (embedding apps/desktop/dist); prints its path last.
set -euo pipefail
. "$QUORVIN_ROOT/tools/lib/common.sh"
src="$QUORVIN_ROOT/apps/desktop/native"
out="$QUORVIN_ROOT/build/native"
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE="${QUORVIN_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$out" -j"$(nproc)" >&2
echo "$out/quorvin"
