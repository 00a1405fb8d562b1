#!/usr/bin/env bash
# The native crypto commands: their unit tests, then cross-checks against the page's libsodium in
# Node (boxes, sealed boxes and secret boxes opened both ways, equal password hashes).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export QUORVIN_ROOT
. "$QUORVIN_ROOT/tools/lib/common.sh"

src="$QUORVIN_ROOT/apps/desktop/native/src/lib/crypto"
node_tests="$QUORVIN_ROOT/apps/desktop/native/tests/crypto-node"

log "crypto: checking formatting"
mapfile -t files < <(find "$src" -name '*.cpp' -o -name '*.hpp')
clang-format --dry-run -Werror "${files[@]}"

log "crypto: building the native tree"
out="$QUORVIN_ROOT/build/native"
if ! bounded 1800 "$QUORVIN_ROOT/tools/build/native.sh" >/dev/null; then
  # The whole tree may be mid-change elsewhere; the crypto targets build on their own.
  log "crypto: the native tree did not build; building the crypto targets alone"
  out="$QUORVIN_ROOT/build/crypto-only"
  cmake -S "$QUORVIN_ROOT/apps/desktop/native" -B "$out" -G Ninja \
    -DCMAKE_BUILD_TYPE="${QUORVIN_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
  cmake --build "$out" --target quorvin_crypto_tests quorvin_crypto_cli -j"$(nproc)" >/dev/null
fi

log "crypto: unit tests"
bounded 300 ctest --test-dir "$out" -L crypto --output-on-failure -j"$(nproc)"

log "crypto: cross-checks against libsodium.js"
ensure_npm "$node_tests"
cd "$node_tests"
QUORVIN_CRYPTO_CLI="$out/src/lib/crypto/quorvin_crypto_cli" bounded 300 node --test --test-reporter=spec crypto.test.js
