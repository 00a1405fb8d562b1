#!/usr/bin/env bash
# The native crypto commands: their unit tests, then cross-checks against the page's libsodium in
# Node (boxes, sealed boxes and secret boxes opened both ways, equal password hashes). The whole
# native tree must build: a broken tree fails here too.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export QUORVIN_ROOT
. "$QUORVIN_ROOT/tools/lib/common.sh"

node_tests="$QUORVIN_ROOT/apps/desktop/native/tests/crypto-node"
out="${QUORVIN_NATIVE_BUILD:-$QUORVIN_ROOT/build/native}"

log "crypto: building the native tree"
bounded 2400 "$QUORVIN_ROOT/tools/build/native.sh" >/dev/null

log "crypto: unit tests"
with_test_lock "$out" bounded 300 ctest --test-dir "$out" -L crypto --output-on-failure -j"$(nproc)"

log "crypto: cross-checks against libsodium.js"
ensure_npm "$node_tests"
cd "$node_tests"
QUORVIN_CRYPTO_CLI="$out/src/lib/crypto/quorvin_crypto_cli" bounded 300 node --test --test-reporter=spec crypto.test.js
