#!/usr/bin/env bash
# Runs the test suites of tools/test/ (or the named ones) side by side and sums them up.
#   ./quorvin test [-j N] [SUITE ...]
# Each suite runs with a loopback port of its own for its backend and writes its output to
# build/test-logs/NAME.log; a failed suite's last lines are printed. QUORVIN_TEST_JOBS or -j sets
# how many run at once (default: half the cores, at most 4; 1 runs them one after another and
# shows their output as it comes).
set -uo pipefail
. "$QUORVIN_ROOT/tools/lib/common.sh"
ensure_packages || die "could not install the Debian packages"
# Test clusters are thrown away: no flushes to disk and no waiting for WAL at commit (suites that
# need either turn it back on themselves).
export QUORVIN_PG_FSYNC=${QUORVIN_PG_FSYNC:-off} QUORVIN_PG_SYNCHRONOUS_COMMIT=${QUORVIN_PG_SYNCHRONOUS_COMMIT:-off}
# Every client of a suite (browsers, Node, curl) connects from 127.0.0.1, so the backends let one
# address hold as many connections as the whole server (the suite of that limit sets a low one).
export LOCALBASE_MAX_CONNECTIONS_PER_ADDRESS=${LOCALBASE_MAX_CONNECTIONS_PER_ADDRESS:-100000}

cores=$(nproc)
jobs=${QUORVIN_TEST_JOBS:-$(((cores / 2) < 1 ? 1 : ((cores / 2) > 4 ? 4 : cores / 2)))}
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs=${2:?-j needs a number}; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    *) names+=("$1"); shift ;;
  esac
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || die "-j takes a whole number from 1"

suites=()
if [ ${#names[@]} -gt 0 ]; then
  for s in "${names[@]}"; do
    found=("$QUORVIN_ROOT"/tools/test/*"$s"*.sh)
    [ -f "${found[0]}" ] || die "no test suite named '$s' (see tools/test/)"
    for f in "${found[@]}"; do
      case " ${suites[*]} " in *" $f "*) ;; *) suites+=("$f") ;; esac
    done
  done
else
  suites=("$QUORVIN_ROOT"/tools/test/*.sh)
fi

logs="$QUORVIN_ROOT/build/test-logs"
mkdir -p "$logs"
declare -A started=() port_of=()
passed=0 failed=0 failed_names=()
used_ports=" "

# A free loopback port that no suite of this run has been given yet.
suite_port() {
  local p i
  for i in $(seq 1 50); do
    p=$(free_port)
    case "$used_ports" in *" $p "*) continue ;; esac
    used_ports+="$p "
    echo "$p"
    return 0
  done
  die "no free port for a suite"
}

finish() {
  local pid=$1 rc=$2 name=${started[$1]}
  unset "started[$pid]"
  local secs=$((SECONDS - ${port_of[$name.start]}))
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1)); log "suite $name passed ($secs s)"
  else
    failed=$((failed + 1)); failed_names+=("$name")
    if [ "$jobs" -gt 1 ]; then
      log "suite $name FAILED ($secs s); the end of build/test-logs/$name.log:"
      tail -n 80 "$logs/$name.log" >&2
    else
      log "suite $name FAILED ($secs s)"
    fi
  fi
}

# Waits for any running suite to end and records it.
reap_one() {
  local pid="" rc
  wait -n -p pid
  rc=$?
  [ -n "$pid" ] && finish "$pid" "$rc"
}

for f in "${suites[@]}"; do
  name=$(basename "$f" .sh)
  while [ ${#started[@]} -ge "$jobs" ]; do reap_one; done
  port=$(suite_port)
  port_of[$name.start]=$SECONDS
  log "suite $name started"
  if [ "$jobs" -eq 1 ]; then
    (LOCALBASE_PORT=$port bash "$f" 2>&1 | tee "$logs/$name.log"; exit "${PIPESTATUS[0]}") &
  else
    LOCALBASE_PORT=$port bash "$f" >"$logs/$name.log" 2>&1 &
  fi
  started[$!]=$name
done
while [ ${#started[@]} -gt 0 ]; do reap_one; done

# The failures once more at the very end, short, where a reader of only the last lines sees them.
why_failed() {
  sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -n -E -A10 '^ *not ok|^ *(FAIL|✗|×) |^[0-9]+% tests passed|^ *Failed +[0-9]|Test +#[0-9]+:.*\*\*\*Failed|quorvin: .*(die|FAILED|did not)' |
    grep -v -E 'duration_ms|^[0-9]+-  ---$|^[0-9]+-  \.\.\.$' | cut -c1-300 | tail -n 40
}
for name in "${failed_names[@]}"; do
  log "why $name failed (build/test-logs/$name.log):"
  why_failed "$logs/$name.log" >&2
done
[ $failed -eq 0 ] || log "failed suites: ${failed_names[*]}"
echo "suites: $passed passed, $failed failed"
[ $failed -eq 0 ]
