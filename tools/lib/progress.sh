# Long steps of the ./quorvin scripts, shown while they run: on a terminal one line that keeps
# itself up to date, in a log a line every little while, each with the time so far and an
# estimate. Estimates come from how long the same step took last time on this machine
# (build/timings), else from the caller's default. Sourced by tools/lib/common.sh.
# shellcheck shell=bash
#
#   step_run NAME LABEL DEFAULT_S LOG COMMAND...
#       runs a command (or a function) that prints nothing useful while it works (npm ci, tsc,
#       vite), its output into LOG (shown when it fails); one progress line at least every 15 s
#   step_ninja NAME LABEL LOG COMMAND...
#       runs a ninja build (cmake --build), its output into LOG, and shows its step counter with
#       the time left as measured so far
#   step_estimate NAME DEFAULT_S   prints "about 40 s (last time here)" or "about 1 min"

# How often a log (not a terminal) gets a progress line.
QUORVIN_PROGRESS_EVERY=${QUORVIN_PROGRESS_EVERY:-15}

_timings_dir() { printf '%s/build/timings' "$QUORVIN_ROOT"; }

# "45 s", "3 min", "1 min 20 s".
human_seconds() {
  local s=$1
  if [ "$s" -lt 60 ]; then
    printf '%d s' "$s"
  elif [ "$s" -lt 600 ] && [ $((s % 60)) -ne 0 ]; then
    printf '%d min %d s' $((s / 60)) $((s % 60))
  else
    printf '%d min' $(((s + 30) / 60))
  fi
}

step_estimate() {
  local last
  last=$(cat "$(_timings_dir)/$1" 2>/dev/null || true)
  if [[ $last =~ ^[0-9]+$ ]]; then
    printf 'about %s, as last time here' "$(human_seconds "$last")"
  else
    printf 'about %s' "$(human_seconds "$2")"
  fi
}

_step_record() {
  if mkdir -p "$(_timings_dir)" 2>/dev/null; then printf '%s\n' "$2" >"$(_timings_dir)/$1" 2>/dev/null || true; fi
}

# One progress report: on a terminal it overwrites the previous one.
_step_show() {
  if [ -t 2 ]; then
    printf '\r\033[Kquorvin: %s' "$1" >&2
  else
    printf 'quorvin: %s\n' "$1" >&2
  fi
}

_step_end_line() { if [ -t 2 ]; then printf '\n' >&2; fi; }

step_run() {
  local name=$1 label=$2 default=$3 log_file=$4 start=$SECONDS last=$SECONDS pid rc estimate
  shift 4
  estimate=$(step_estimate "$name" "$default")
  mkdir -p "$(dirname "$log_file")"
  log "$label ($estimate)"
  "$@" >"$log_file" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    if [ -t 2 ] || [ $((SECONDS - last)) -ge "$QUORVIN_PROGRESS_EVERY" ]; then
      kill -0 "$pid" 2>/dev/null || break
      last=$SECONDS
      _step_show "$label: $(human_seconds $((SECONDS - start))) so far ($estimate)"
    fi
  done
  rc=0
  wait "$pid" || rc=$?
  _step_end_line
  if [ "$rc" -ne 0 ]; then
    tail -30 "$log_file" >&2
    log "$label failed (its output: ${log_file#"$QUORVIN_ROOT"/})"
    return "$rc"
  fi
  _step_record "$name" $((SECONDS - start))
  log "$label: done in $(human_seconds $((SECONDS - start)))"
}

# Reads a ninja build's output, keeps it in the log and shows its counter; a long compile or link
# that prints nothing still gets its line.
_step_ninja_counter() {
  local label=$1 log_file=$2 start=$SECONDS last=-1000 line pending="" done=0 total=0 elapsed left
  local shown=0 text status
  while :; do
    if IFS= read -r -t 5 line; then
      line=$pending$line pending=""
      printf '%s\n' "$line" >>"$log_file"
      if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
        done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
      fi
    else
      status=$?
      # A time-out keeps what it read of the line; anything else is the end.
      [ "$status" -gt 128 ] || break
      pending+=$line
    fi
    [ "$total" -gt 0 ] || continue
    elapsed=$((SECONDS - start))
    if [ -t 2 ] || [ $((SECONDS - last)) -ge "$QUORVIN_PROGRESS_EVERY" ] || [ "$done" -eq "$total" ]; then
      [ "$done" -eq "$total" ] && [ "$shown" -eq 2 ] && continue
      last=$SECONDS
      text="$label: step $done of $total ($((done * 100 / total)) %), $(human_seconds "$elapsed") so far"
      # The time left, from the pace so far, once there is a pace to go by.
      if [ "$done" -lt "$total" ] && [ "$done" -ge 1 ] && [ "$elapsed" -ge 5 ]; then
        left=$((elapsed * (total - done) / done))
        text+=", about $(human_seconds "$left") left"
      fi
      _step_show "$text"
      shown=1
      [ "$done" -eq "$total" ] && shown=2
    fi
  done
  [ -n "$pending" ] && printf '%s\n' "$pending" >>"$log_file"
  [ "$shown" -ge 1 ] && _step_end_line
  return 0
}

step_ninja() {
  local name=$1 label=$2 log_file=$3 start=$SECONDS rc
  shift 3
  mkdir -p "$(dirname "$log_file")"
  : >"$log_file"
  "$@" 2>&1 | _step_ninja_counter "$label" "$log_file"
  rc=${PIPESTATUS[0]}
  if [ "$rc" -ne 0 ]; then
    grep -v '^\[[0-9]*/[0-9]*\]' "$log_file" | tail -30 >&2
    log "$label failed (its output: ${log_file#"$QUORVIN_ROOT"/})"
    return "$rc"
  fi
  _step_record "$name" $((SECONDS - start))
}
