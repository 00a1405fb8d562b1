#!/usr/bin/env bash
# The page's local message cache through the program's SQL plugin, beside the same statements on
# bare SQLite in the same run: saving 500 messages (median of 5), and searching one conversation
# among 200,000 cached in 200 (p50 and p99 of 200 searches), with a plain indexed lookup of the
# same conversations as a second floor.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)}
export QUORVIN_ROOT
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"

# The program folder of tools/bench/native.sh (configured here when run alone), or any configured
# program folder given in QUORVIN_BENCH_BUILD.
build="${QUORVIN_BENCH_BUILD:-$QUORVIN_ROOT/build/native-e2e}"
work="$QUORVIN_ROOT/build/bench-message-cache"
rm -rf "$work"
mkdir -p "$work"
if [ -z "${QUORVIN_BENCH_BUILD:-}" ]; then
  if [ ! -f "$build/web/selftest.html" ]; then
    bounded 900 "$QUORVIN_ROOT/tools/build/web.sh" --out "$build/web" >/dev/null 2>"$work/web-build.log" ||
      { cat "$work/web-build.log" >&2; die "front-end build failed"; }
  fi
  cmake -S "$QUORVIN_ROOT/apps/desktop/native" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE="${QUORVIN_BUILD_TYPE:-RelWithDebInfo}" -DQUORVIN_WEB_DIST="$build/web" >/dev/null
fi
bounded 2400 cmake --build "$build" -j"${QUORVIN_JOBS:-3}" \
  --target quorvin quorvin_close_window quorvin_cache_sql_floor >&2

sess="$work/session"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  session_stop "$sess"
}
trap cleanup EXIT
session_start "$sess"

log_file="$work/program.log"
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  "$build/quorvin" --test-console "--test-start-page=selftest.html?bench=cache" 2>"$log_file" &
pid=$!
done_ok=""
for _ in $(seq 6000); do
  if grep -q 'BENCH DONE' "$log_file"; then done_ok=1; break; fi
  grep -q 'BENCH FAIL' "$log_file" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$done_ok" ] || { tail -20 "$log_file" >&2; die "the cache benchmark did not finish"; }
# The program closes its databases on the way out, so the file is whole for the floor.
"$build/tools/quorvin_close_window" Quorvin >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""

figure() { sed -n "s/.*BENCH $1=\([^ ]*\).*/\1/p" "$log_file" | head -1; }
trace=$(figure cache_trace)
filled=$(find "$work/data" -name quorvin-cache-bench.db | head -1)
if [ ! -f "$trace" ] || [ ! -f "$filled" ]; then die "the cache benchmark left no trace or database"; fi
floor=$(bounded 600 "$build/bench/quorvin_cache_sql_floor" "$trace" "$work/floor.db" "$filled")
bare() { echo "$floor" | sed -n "s/^$1=//p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

write=$(figure cache_write_500_median_ms)
p50=$(figure cache_search_p50_ms)
p99=$(figure cache_search_p99_ms)
echo "native: message cache through the SQL plugin (SQLite $(bare sqlite_version); $(figure cache_rows) cached, $(figure cache_index_rows) index rows; filled in $(figure cache_fill_s) s)"
echo "native: cache save of 500 messages, median of 5: $write ms (same statements on bare SQLite $(bare write_median_ms) ms, ratio $(ratio "$write" "$(bare write_median_ms)"))"
echo "native: cache search of one conversation among 200,000 in 200, p50 of 200: $p50 ms (same statements on bare SQLite $(bare search_p50_ms) ms, ratio $(ratio "$p50" "$(bare search_p50_ms)"); plain indexed lookup $(bare lookup_p50_ms) ms, ratio $(ratio "$p50" "$(bare lookup_p50_ms)"))"
echo "native: cache search, p99: $p99 ms (same statements on bare SQLite $(bare search_p99_ms) ms, ratio $(ratio "$p99" "$(bare search_p99_ms)"); plain indexed lookup $(bare lookup_p99_ms) ms, ratio $(ratio "$p99" "$(bare lookup_p99_ms)"))"
[ "$(figure cache_search_hits)" = "$(bare search_hits)" ] ||
  die "the plugin found $(figure cache_search_hits) hits, bare SQLite $(bare search_hits)"
