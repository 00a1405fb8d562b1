#!/usr/bin/env bash
# localbase unit tests (GoogleTest): JWT, settings, sign-in code rules, routing and gateway
# checks, storage paths and multipart bodies; plus the formatting of localbase's own sources.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"

lb="$QUORVIN_ROOT/localbase"
out=${LOCALBASE_BUILD_DIR:-$QUORVIN_ROOT/build/localbase}

log "localbase: checking formatting"
mapfile -t files < <(find "$lb/src/core" "$lb/src/server" "$lb/src/auth" "$lb/src/storage" \
  "$lb/src/functions" "$lb/src/http" "$lb/tests" "$lb/bench" -name '*.cpp' -o -name '*.hpp')
clang-format --dry-run -Werror "${files[@]}"

log "localbase: building"
"$QUORVIN_ROOT/tools/build/localbase.sh" --target localbase_unit_tests localbase >/dev/null

log "localbase: running unit tests"
bounded 300 "$out/tests/localbase_unit_tests" --gtest_brief=1
