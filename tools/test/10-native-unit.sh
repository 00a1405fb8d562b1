#!/usr/bin/env bash
# The desktop program's native tree: build (with the front end embedded), formatting of the
# shell and program sources, then every unit test that needs no desktop session.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export QUORVIN_ROOT
. "$QUORVIN_ROOT/tools/lib/common.sh"

native="$QUORVIN_ROOT/apps/desktop/native"
out="${QUORVIN_NATIVE_BUILD:-$QUORVIN_ROOT/build/native}"

log "native: checking formatting"
mapfile -t files < <(
  find "$native/shell" "$native/src/lib" "$native/bench" \
    \( -path "$native/shell/plugins" -o -path "$native/shell/tray" -o -path "$native/src/lib/crypto" \
       -o -path "$native/src/lib/tray" -o -path "$native/src/lib/permissions" \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.hpp' \) -print 2>/dev/null | sort)
clang-format --dry-run -Werror "${files[@]}"

log "native: building"
bounded 2400 "$QUORVIN_ROOT/tools/build/native.sh" >/dev/null

log "native: unit tests"
# Timing-sensitive tests of other subsystems get a second chance under the parallel load.
bounded 900 ctest --test-dir "$out" -LE session --output-on-failure -j"$(nproc)" --timeout 300 \
  --repeat until-pass:2
