#!/usr/bin/env bash
# Figures of the desktop program on a private desktop session, each beside its floor measured in
# the same run, with the ratio program / floor: the embedded front end's decoded sizes beside
# their budgets (the files embedded for first use apart); start to page loaded and PSS after 30 s
# idle on the sign-in page beside a bare web window with a custom scheme, and what the window's
# thread spends meanwhile (page faults, CPU); command round trip (median of 1,000 calls) beside a
# bare channel echo; 8 KB channel throughput beside the bare window's raw signal pump; the
# program's start phases (QUORVIN_START_TRACE); the decode time of the largest embedded asset
# beside a memcpy of its decoded bytes. Then every tools/bench/native.d/*.sh.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export QUORVIN_ROOT
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"

# A build folder of its own: suite 20 builds the same program with its thread checks on, and the
# figures are of the program as it ships.
build="$QUORVIN_ROOT/build/bench-native-build"
work="$QUORVIN_ROOT/build/bench-native"
rm -rf "$work"
mkdir -p "$work"
# The sign-in page needs an anonymous key to start at all (without one it stops at load with an
# error); it contacts no backend while it sits, so any key does when none is set.
VITE_SUPABASE_ANON_KEY=${VITE_SUPABASE_ANON_KEY:-bench-without-backend} \
  bounded 900 "$QUORVIN_ROOT/tools/build/web.sh" --out "$build/web" >/dev/null 2>"$work/web-build.log" ||
  { cat "$work/web-build.log" >&2; die "front-end build failed"; }
cmake -S "$QUORVIN_ROOT/apps/desktop/native" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE="${QUORVIN_BUILD_TYPE:-RelWithDebInfo}" -DQUORVIN_WEB_DIST="$build/web" \
  -DQUORVIN_THREAD_CHECKS=OFF >/dev/null
bounded 2400 cmake --build "$build" -j4 --target quorvin quorvin_close_window \
  quorvin_asset_decode_bench quorvin_asset_sizes quorvin_bare_window >&2
program="$build/quorvin"
bare="$build/bench/quorvin_bare_window"
close_window="$build/tools/quorvin_close_window"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
kb() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1000 }'; }

sizes=$("$build/bench/quorvin_asset_sizes")
size() { echo "$sizes" | sed -n "s/^$1=//p"; }
total=$(size total_decoded_bytes)
first_use=$(size first_use_decoded_bytes)
first_use_stored=$(size first_use_stored_bytes)
first=$(size first_paint_script_bytes)
# The camera blur's runtime and model are embedded so that the blur works without the web, but the
# page loads them only when the blur is first turned on: they count apart from the budget, beside
# the figure that includes them.
loaded=$((total - first_use))
echo "native: front end decoded, all files but those embedded for first use: $(kb "$loaded") KB (budget 1800 KB, ratio $(ratio "$loaded" 1800000))"
echo "native: embedded for first use (camera blur runtime and model, loaded when the blur is first turned on; the colour emoji font's pieces, each loaded when an emoji it draws first shows): $(kb "$first_use") KB decoded, $(kb "$first_use_stored") KB stored"
echo "native: front end decoded, all files with those embedded for first use: $(kb "$total") KB (budget 1800 KB, ratio $(ratio "$total" 1800000))"
echo "native: script decoded before the sign-in page paints: $(kb "$first") KB (budget 300 KB, ratio $(ratio "$first" 300000))"

sess="$work/session"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  session_stop "$sess"
}
trap cleanup EXIT
session_start "$sess"

# Starts a program in the background (pid in $pid) and waits for its page; the milliseconds from
# start to page loaded go to $loaded_ms. Usage: launch LOG COMMAND...
launch() {
  local log=$1 start_ns
  shift
  start_ns=$(date +%s%N)
  "$@" 2>"$log" &
  pid=$!
  loaded_ms=""
  for _ in $(seq 6000); do
    if grep -q 'page loaded ok=1' "$log"; then
      loaded_ms=$((($(date +%s%N) - start_ns) / 1000000))
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  tail -20 "$log" >&2
  die "the page of $1 did not load"
}

# Waits (at most 120 s) for a line of the page's benchmark to end it.
await_bench() {
  for _ in $(seq 1200); do
    grep -q 'BENCH DONE' "$1" && return 0
    grep -q 'BENCH FAIL' "$1" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  tail -20 "$1" >&2
  die "the page benchmark in $1 did not finish"
}

# Closes the window of the given title; a process still there after 20 s is ended.
stop() {
  "$close_window" "$1" >/dev/null 2>&1 || true
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# Proportional set size of a process and all its descendants (the web engine's helpers), in KB.
pss_kb() {
  local total=0 p kb_here
  local -a todo=("$1") kids
  while [ ${#todo[@]} -gt 0 ]; do
    p=${todo[0]}
    todo=("${todo[@]:1}")
    kb_here=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${kb_here:-0}))
    mapfile -t kids < <(cat /proc/"$p"/task/*/children 2>/dev/null | tr ' ' '\n' | grep . || true)
    todo+=("${kids[@]}")
  done
  echo "$total"
}

# The window's thread of a process (its main thread): "<minor faults> <CPU ticks>" from its stat
# line, fields counted after the name's closing parenthesis.
main_thread_use() {
  sed 's/.*) //' "/proc/$1/task/$1/stat" | awk '{ print $8, $12 + $13 }'
}

figure() { sed -n "s/.*BENCH $2=\([0-9.]*\).*/\1/p" "$1" | head -1; }

# Idle on the first page: the program shows the sign-in page (fresh data folders), the bare
# window its static page.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
launch "$work/program-idle.log" env QUORVIN_START_TRACE=1 "$program" --test-console
program_loaded=$loaded_ms
read -r program_faults0 program_ticks0 < <(main_thread_use "$pid")
sleep 30
read -r program_faults1 program_ticks1 < <(main_thread_use "$pid")
program_pss=$(pss_kb "$pid")
stop Quorvin
launch "$work/bare-idle.log" "$bare"
bare_loaded=$loaded_ms
read -r bare_faults0 bare_ticks0 < <(main_thread_use "$pid")
sleep 30
read -r bare_faults1 bare_ticks1 < <(main_thread_use "$pid")
bare_pss=$(pss_kb "$pid")
stop Bare
echo "native: process start to sign-in page loaded: $program_loaded ms (bare window $bare_loaded ms, ratio $(ratio "$program_loaded" "$bare_loaded"))"
echo "native: PSS after 30 s idle on the sign-in page: $((program_pss / 1024)) MB (bare window $((bare_pss / 1024)) MB, ratio $(ratio "$program_pss" "$bare_pss"))"
program_faults=$((program_faults1 - program_faults0)) bare_faults=$((bare_faults1 - bare_faults0))
tick=$(getconf CLK_TCK)
program_cpu=$(((program_ticks1 - program_ticks0) * 1000 / tick))
bare_cpu=$(((bare_ticks1 - bare_ticks0) * 1000 / tick))
echo "native: window's thread over those 30 s: $program_faults page faults (bare window $bare_faults, ratio $(ratio "$program_faults" "$bare_faults")), $program_cpu ms of CPU (bare window $bare_cpu ms, ratio $(ratio "$program_cpu" "$bare_cpu"))"
# Where the program's start went (QUORVIN_START_TRACE): each phase, and the assets the page took
# before it loaded with the time spent decoding them.
awk '/^start: / && / asset / { n++; us += $(NF - 1); next }
     /^start: / { done = /page loaded/; sub(/^start: +/, ""); print "native: start phase at " $0; if (done) exit }
     END { printf "native: start assets served before the page loaded: %d, decoding %.1f ms\n", n, us / 1000 }' \
  "$work/program-idle.log"

# Round trip and throughput: single runs on a shared machine vary by several times, so the
# program and the bare window take turns for a few pairings (each pairing's figures are of the
# same minute) and the median ratio is the figure. Bounded: no new pairing after 10 minutes.
pairings=${QUORVIN_BENCH_PAIRINGS:-5}
pairing_deadline=$(($(date +%s) + 600))
rt_ratios=() tp_ratios=() rts=() rt_floors=() tps=() tp_floors=()
for n in $(seq "$pairings"); do
  [ "$n" -eq 1 ] || [ "$(date +%s)" -lt "$pairing_deadline" ] || break
  launch "$work/program-bench-$n.log" "$program" --test-console --test-commands \
    "--test-start-page=selftest.html?bench"
  await_bench "$work/program-bench-$n.log"
  stop Quorvin
  launch "$work/bare-bench-$n.log" "$bare" --bench
  await_bench "$work/bare-bench-$n.log"
  stop Bare
  rt=$(figure "$work/program-bench-$n.log" roundtrip_median_ms)
  rt_floor=$(figure "$work/bare-bench-$n.log" roundtrip_median_ms)
  tp=$(figure "$work/program-bench-$n.log" channel_8k_msgs_per_s)
  tp_floor=$(figure "$work/bare-bench-$n.log" channel_8k_msgs_per_s)
  rts+=("$rt") rt_floors+=("$rt_floor") rt_ratios+=("$(ratio "$rt" "$rt_floor")")
  tps+=("$tp") tp_floors+=("$tp_floor") tp_ratios+=("$(ratio "$tp" "$tp_floor")")
  echo "native: pairing $n (load $(cut -d' ' -f1 /proc/loadavg)): round trip $rt ms (bare $rt_floor ms, ratio ${rt_ratios[-1]}); 8 KB throughput $tp messages/s (bare $tp_floor messages/s, ratio ${tp_ratios[-1]})"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
done_pairings=${#tps[@]}
echo "native: command round trip, median of 1,000 calls, median of $done_pairings pairings: $(median "${rts[@]}") ms (bare channel echo $(median "${rt_floors[@]}") ms, median ratio $(median "${rt_ratios[@]}"))"
echo "native: channel throughput, 8 KB messages, median of $done_pairings pairings: $(median "${tps[@]}") messages/s (bare raw signal $(median "${tp_floors[@]}") messages/s, median ratio $(median "${tp_ratios[@]}"))"

# Google Benchmark's console line: name, real time, unit, cpu time, unit, iterations, counters.
decode_lines=$("$build/bench/quorvin_asset_decode_bench" --benchmark_min_time=0.5 2>/dev/null)
bench_ms() {
  echo "$decode_lines" | grep "^$1" |
    awk '{ f = ($3 == "ns") ? 1e-6 : ($3 == "us") ? 1e-3 : 1; v = $2 * f; printf (v < 0.01 ? "%.6f" : "%.3f"), v }'
}
decode_ms=$(bench_ms DecodeLargestAsset)
again_ms=$(bench_ms ServeLargestAssetAgain)
copy_ms=$(bench_ms CopyLargestAsset)
largest=$(echo "$decode_lines" | grep '^DecodeLargestAsset' | sed 's/.*bytes_per_second=[^ ]* //')
echo "native: largest asset, first request (decoded once, then kept): $decode_ms ms (memcpy of the decoded bytes $copy_ms ms, ratio $(ratio "$decode_ms" "$copy_ms")) ($largest)"
echo "native: largest asset, every later request: $again_ms ms (memcpy of the decoded bytes $copy_ms ms, ratio $(ratio "$again_ms" "$copy_ms"))"

for extra in "$QUORVIN_ROOT"/tools/bench/native.d/*.sh; do
  [ -x "$extra" ] || continue
  "$extra"
done
