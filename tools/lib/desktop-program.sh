# Opening the desktop program for a person at a terminal (./quorvin run).
# shellcheck shell=bash
# Source tools/lib/common.sh first.
#
#   desktop_program_open PROGRAM LOG [ARGS...]
#       runs the program until its window closes. What the web engine prints while it starts and
#       runs (its settings, GL details, sandbox notes) goes to LOG instead of the terminal, unless
#       QUORVIN_VERBOSE or QUORVIN_START_TRACE is set; when the program fails, LOG's end is shown.

desktop_program_open() {
  local prog=$1 log_file=$2 rc=0
  shift 2
  # The web engine's sandbox cannot run as root.
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
  if [ -n "${QUORVIN_VERBOSE:-}${QUORVIN_START_TRACE:-}" ]; then
    "$prog" "$@"
    return
  fi
  mkdir -p "$(dirname "$log_file")"
  log "the desktop program's own messages go to ${log_file#"$QUORVIN_ROOT"/} (QUORVIN_VERBOSE=1 shows them here)"
  "$prog" "$@" 2>"$log_file" || rc=$?
  # 130 and 143: ended by Ctrl+C or a stop, which says nothing about the program.
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 130 ] && [ "$rc" -ne 143 ]; then
    tail -20 "$log_file" >&2
    log "the desktop program ended with status $rc"
  fi
  return "$rc"
}
