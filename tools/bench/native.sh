#!/usr/bin/env bash
# Figures of the desktop program on a private desktop session: process start to page loaded,
# command round trip (median of 1,000 calls), channel throughput of 8 KB messages, and the decode
# time of the largest embedded asset; then every tools/bench/native.d/*.sh.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export QUORVIN_ROOT
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"

build="$QUORVIN_ROOT/build/native-e2e"
work="$QUORVIN_ROOT/build/bench-native"
rm -rf "$work"
mkdir -p "$work"
bounded 900 "$QUORVIN_ROOT/tools/build/web.sh" --out "$build/web" >/dev/null 2>"$work/web-build.log" ||
  { cat "$work/web-build.log" >&2; die "front-end build failed"; }
cmake -S "$QUORVIN_ROOT/apps/desktop/native" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE="${QUORVIN_BUILD_TYPE:-RelWithDebInfo}" -DQUORVIN_WEB_DIST="$build/web" >/dev/null
bounded 2400 cmake --build "$build" -j"$(nproc)" \
  --target quorvin quorvin_close_window quorvin_asset_decode_bench >&2

sess="$work/session"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  session_stop "$sess"
}
trap cleanup EXIT
session_start "$sess"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"

log_file="$work/program.log"
start_ns=$(date +%s%N)
"$build/quorvin" --test-console --test-commands "--test-start-page=selftest.html?bench" 2>"$log_file" &
pid=$!
loaded_ns=""
for _ in $(seq 6000); do
  if grep -q '^shell: page loaded ok=1' "$log_file"; then loaded_ns=$(date +%s%N); break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.01
done
[ -n "$loaded_ns" ] || { tail -20 "$log_file" >&2; die "the page did not load"; }
for _ in $(seq 1200); do
  grep -q 'BENCH DONE' "$log_file" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'BENCH DONE' "$log_file" || { tail -20 "$log_file" >&2; die "the page benchmark did not finish"; }
"$build/tools/quorvin_close_window" Quorvin || kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""

figure() { sed -n "s/.*BENCH $1=\([0-9.]*\).*/\1/p" "$log_file" | head -1; }
echo "native: process start to page loaded: $(((loaded_ns - start_ns) / 1000000)) ms"
echo "native: command round trip, median of 1,000 calls: $(figure roundtrip_median_ms) ms"
echo "native: channel throughput, 8 KB messages: $(figure channel_8k_msgs_per_s) messages/s"
decode=$("$build/bench/quorvin_asset_decode_bench" --benchmark_min_time=0.5 2>/dev/null |
  grep DecodeLargestAsset)
echo "native: largest asset decode: $(echo "$decode" | awk '{print $2, $3}') ($(echo "$decode" | sed 's/.*bytes_per_second=[^ ]* //'))"

for extra in "$QUORVIN_ROOT"/tools/bench/native.d/*.sh; do
  [ -x "$extra" ] || continue
  "$extra"
done
