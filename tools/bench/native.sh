#!/usr/bin/env bash
# Figures of the desktop program on a private desktop session, each beside its floor measured in
# the same run, with the ratio program / floor: the embedded front end's decoded sizes beside
# their budgets (the files embedded for first use apart); start to page loaded and to first paint
# (the idle pairings' starts and more starts alone), and PSS after 30 s idle on the sign-in page,
# beside a bare web window with a custom scheme, and what the window's thread spends meanwhile
# (page faults, CPU), the two taking turns; command round trip (median of 1,000 calls) beside a
# bare channel echo; 8 KB channel throughput beside the bare window's raw signal pump; the
# program's start phases (QUORVIN_START_TRACE); the decode time of the largest embedded asset
# beside a memcpy of its decoded bytes. Then every tools/bench/native.d/*.sh.
# QUORVIN_BENCH_NATIVE_ONLY=start stops after the start figures (sizes, start, idle and phases).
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
# start to page loaded go to $loaded_ms, and with a pattern of its first-paint line, from start to
# that line to $painted_ms. Usage: launch LOG PAINTED_PATTERN|"" COMMAND...
launch() {
  local log=$1 painted=$2 start_ns
  shift 2
  start_ns=$(date +%s%N)
  "$@" 2>"$log" &
  pid=$!
  loaded_ms="" painted_ms=""
  for _ in $(seq 6000); do
    if [ -z "$loaded_ms" ] && grep -q 'page loaded ok=1' "$log"; then
      loaded_ms=$((($(date +%s%N) - start_ns) / 1000000))
    fi
    if [ -n "$painted" ] && [ -z "$painted_ms" ] && grep -q "$painted" "$log"; then
      painted_ms=$((($(date +%s%N) - start_ns) / 1000000))
    fi
    [ -n "$loaded_ms" ] && { [ -z "$painted" ] || [ -n "$painted_ms" ]; } && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  tail -20 "$log" >&2
  die "the page of $1 did not load and paint"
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

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Start and idle on the first page, the program and the bare window taking turns: the program shows
# the sign-in page (fresh data folders each time), the bare window its static page. Each start is
# timed to its page loaded and to its first contentful paint (the sign-in page shown: the program's
# start trace and the bare page report it alike), then after 30 s idle the PSS of the process tree
# and what the window's thread spent are read. Single starts on a shared machine vary by more than
# the differences measured, so each figure is the median of the pairings (bounded: no new pairing
# after 10 minutes).
idle_pairings=${QUORVIN_BENCH_IDLE_PAIRINGS:-3}
idle_deadline=$(($(date +%s) + 600))
tick=$(getconf CLK_TCK)
declare -a p_loaded=() b_loaded=() p_painted=() b_painted=() p_pss=() b_pss=() p_faults=() b_faults=() p_cpu=() b_cpu=()
# Starts the program (program) or the bare window (bare) on fresh data folders and waits for its
# page to load and paint; its log is $work/WHO-NAME.log. Usage: start_one WHO NAME
start_one() {
  rm -rf "$work/data" "$work/config"
  export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
  if [ "$1" = program ]; then
    # Exported, not set through env(1): the program's figure holds no extra exec the bare
    # window's has not.
    export QUORVIN_START_TRACE=1
    launch "$work/program-$2.log" '^start: .* page painted: ' "$program" --test-console
    unset QUORVIN_START_TRACE
  else
    launch "$work/bare-$2.log" 'bare: console: page painted' "$bare"
  fi
}
stop_one() { if [ "$1" = program ]; then stop Quorvin; else stop Bare; fi; }
# Appends the last start's figures to the program's (program) or the bare window's (bare).
keep_start() {
  if [ "$1" = program ]; then
    p_loaded+=("$loaded_ms") p_painted+=("$painted_ms")
  else
    b_loaded+=("$loaded_ms") b_painted+=("$painted_ms")
  fi
}
# One start and idle of the program (program) or the bare window (bare); figures appended.
idle_run() {
  local who=$1 n=$2 faults0 ticks0 faults1 ticks1 pss
  start_one "$who" "idle-$n"
  read -r faults0 ticks0 < <(main_thread_use "$pid")
  sleep 30
  read -r faults1 ticks1 < <(main_thread_use "$pid")
  pss=$(pss_kb "$pid")
  stop_one "$who"
  keep_start "$who"
  if [ "$who" = program ]; then
    p_pss+=("$pss")
    p_faults+=($((faults1 - faults0))) p_cpu+=($(((ticks1 - ticks0) * 1000 / tick)))
  else
    b_pss+=("$pss")
    b_faults+=($((faults1 - faults0))) b_cpu+=($(((ticks1 - ticks0) * 1000 / tick)))
  fi
}
# The program was usually just built, so its first start reads its libraries and assets from disk
# where the bare window's come from memory: each starts once to its page first, uncounted.
for who in program bare; do
  start_one "$who" warm
  stop_one "$who"
done
for n in $(seq "$idle_pairings"); do
  [ "$n" -eq 1 ] || [ "$(date +%s)" -lt "$idle_deadline" ] || break
  idle_run program "$n"
  idle_run bare "$n"
  echo "native: start pairing $n (load $(cut -d' ' -f1 /proc/loadavg)): loaded ${p_loaded[-1]} ms (bare ${b_loaded[-1]} ms), painted ${p_painted[-1]} ms (bare ${b_painted[-1]} ms), PSS $((p_pss[-1] / 1024)) MB (bare $((b_pss[-1] / 1024)) MB)"
done
# Single starts vary by more than the idle pairings' median settles: more starts alone, each side
# to its page painted and stopped at once, the two taking turns (bounded: none after 4 minutes).
start_pairings=${QUORVIN_BENCH_START_PAIRINGS:-8}
start_deadline=$(($(date +%s) + 240))
for n in $(seq "$start_pairings"); do
  [ "$(date +%s)" -lt "$start_deadline" ] || break
  for who in program bare; do
    start_one "$who" "start-$n"
    stop_one "$who"
    keep_start "$who"
  done
done
done_starts=${#p_loaded[@]}
pairs=""
for i in "${!p_loaded[@]}"; do pairs+=" ${p_loaded[i]}/${b_loaded[i]}"; done
echo "native: each pairing's start to page loaded, program/bare ms:$pairs"
# The median of one figure and of its ratios: "<program> <bare> <ratio>". Usage: idle_figure NAME
idle_figure() {
  local -n program_fig="p_$1" bare_fig="b_$1"
  local -a ratios=()
  local i
  for i in "${!program_fig[@]}"; do ratios+=("$(ratio "${program_fig[i]}" "${bare_fig[i]}")"); done
  echo "$(median "${program_fig[@]}") $(median "${bare_fig[@]}") $(median "${ratios[@]}")"
}
done_idle=${#p_pss[@]}
read -r pl bl rl < <(idle_figure loaded)
read -r pp bp rp < <(idle_figure painted)
read -r pm bm rm < <(idle_figure pss)
read -r pf bf rf < <(idle_figure faults)
read -r pc bc rc < <(idle_figure cpu)
echo "native: process start to sign-in page loaded, median of $done_starts pairings: $pl ms (bare window $bl ms, median ratio $rl)"
echo "native: process start to sign-in page painted (first contentful paint), median of $done_starts pairings: $pp ms (bare window $bp ms, median ratio $rp)"
echo "native: PSS after 30 s idle on the sign-in page, median of $done_idle pairings: $((${pm%.*} / 1024)) MB (bare window $((${bm%.*} / 1024)) MB, median ratio $rm)"
echo "native: window's thread over those 30 s, median of $done_idle pairings: $pf page faults (bare window $bf, median ratio $rf), $pc ms of CPU (bare window $bc ms, median ratio $rc)"
# Where the program's first start went (QUORVIN_START_TRACE): each phase up to the page loaded and
# painted, and the assets the page took meanwhile with the time spent decoding them.
awk '/^start: / && / asset / { n++; us += $(NF - 1); next }
     /^start: / { loaded = loaded || /page loaded/; painted = painted || /page painted/;
                  sub(/^start: +/, ""); print "native: start phase at " $0; if (loaded && painted) exit }
     END { printf "native: start assets served before the page loaded and painted: %d, decoding %.1f ms\n", n, us / 1000 }' \
  "$work/program-idle-1.log"
[ "${QUORVIN_BENCH_NATIVE_ONLY:-}" != start ] || exit 0

# Round trip and throughput: single runs on a shared machine vary by several times, so the
# program and the bare window take turns for a few pairings (each pairing's figures are of the
# same minute) and the median ratio is the figure. Bounded: no new pairing after 10 minutes.
pairings=${QUORVIN_BENCH_PAIRINGS:-5}
pairing_deadline=$(($(date +%s) + 600))
rt_ratios=() tp_ratios=() rts=() rt_floors=() tps=() tp_floors=()
for n in $(seq "$pairings"); do
  [ "$n" -eq 1 ] || [ "$(date +%s)" -lt "$pairing_deadline" ] || break
  launch "$work/program-bench-$n.log" "" "$program" --test-console --test-commands \
    "--test-start-page=selftest.html?bench"
  await_bench "$work/program-bench-$n.log"
  stop Quorvin
  launch "$work/bare-bench-$n.log" "" "$bare" --bench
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
