#!/usr/bin/env bash
# The shell on its own (its folder configured without the program: it builds and its tests pass
# without src/), the page bindings of its plugins, then the session tests under Xvfb with a
# private D-Bus session (fake tray host and notification daemon), and the program in that session.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export QUORVIN_ROOT
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"

native="$QUORVIN_ROOT/apps/desktop/native"
out="$QUORVIN_ROOT/build/shell"

log "building the shell on its own"
cmake -S "$native/shell" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE="${QUORVIN_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
bounded 1500 cmake --build "$out" -j"$(nproc)"

log "page bindings"
web="$QUORVIN_ROOT/apps/desktop"
ensure_npm "$web"
(cd "$web" && npx prettier --check src/lib/shell/plugins >/dev/null &&
  bounded 300 npx vitest run src/lib/shell/plugins)

log "unit tests of the shell on its own"
bounded 600 ctest --test-dir "$out" -LE session --output-on-failure -j"$(nproc)" --timeout 120

log "building the program"
program=$(bounded 2400 "$QUORVIN_ROOT/tools/build/native.sh" | tail -1)
[ -x "$program" ] || die "the program did not build"

log "session tests"
sess="$out/session"
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; session_stop "$sess"' EXIT
session_start "$sess"
# Xvfb resets whenever its last client leaves; a client that stays keeps it up between tests.
xprop -root -spy >/dev/null 2>&1 &
holder=$!
bounded 600 ctest --test-dir "$out" -L session --output-on-failure --timeout 120
log "the program in the session"
# Each of its steps may wait a minute on a loaded machine; this bound is only for a run that hangs.
# A time-out kills the session silently, so it is said here.
session_secs=900
rc=0
bounded "$session_secs" "$native/shell/plugins/tests/e2e/program_session.sh" "$program" \
  "$out/tests/dbus" "$out/program-session" || rc=$?
[ "$rc" -ne 124 ] || die "the program session did not end within $session_secs s"
[ "$rc" -eq 0 ] || die "the program session failed ($rc)"
