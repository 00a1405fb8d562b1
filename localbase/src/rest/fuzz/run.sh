#!/usr/bin/env bash
# Builds the REST grammar fuzzer with clang and runs it for SECONDS (default 180). Not on CI.
# Usage: localbase/src/rest/fuzz/run.sh [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
out="$root/build/localbase-fuzz"
cmake -S "$root/localbase" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DLOCALBASE_REST_FUZZ=ON >/dev/null
cmake --build "$out" --target localbase_rest_fuzz >/dev/null
work="$out/rest-fuzz-corpus"
mkdir -p "$work"
"$out/src/rest/localbase_rest_fuzz" -max_total_time="${1:-180}" -max_len=4096 -timeout=10 \
  "$work" "$here/corpus"
