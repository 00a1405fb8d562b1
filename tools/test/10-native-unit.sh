#!/usr/bin/env bash
# The desktop program's native tree: formatting of every native source, the build (with the front
# end embedded), the layering check (the shell never uses the program), clang-tidy over the
# native sources, then every unit test that needs no desktop session.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export QUORVIN_ROOT
. "$QUORVIN_ROOT/tools/lib/common.sh"

native="$QUORVIN_ROOT/apps/desktop/native"
out="${QUORVIN_NATIVE_BUILD:-$QUORVIN_ROOT/build/native}"
mapfile -t sources < <("$native/tests/checks/sources.sh")

log "native: checking formatting"
clang-format --dry-run -Werror "${sources[@]}"

log "native: building"
bounded 2400 "$QUORVIN_ROOT/tools/build/native.sh" >/dev/null

log "native: layering"
"$native/tests/checks/layering.sh" "$native" "$out"

log "native: clang-tidy"
bounded 1800 python3 "$native/tests/checks/tidy.py" "$out"

log "native: unit tests"
# The crypto tests run in the crypto suite, the session tests under a desktop session.
with_test_lock "$out" bounded 900 ctest --test-dir "$out" -LE "^(session|crypto)$" --output-on-failure -j"$(nproc)" --timeout 300
