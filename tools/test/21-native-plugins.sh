#!/usr/bin/env bash
# Shell plugins, permissions and tray: unit tests, formatting, then the session tests under Xvfb
# with a private D-Bus session (fake tray host and notification daemon).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"

native="$QUORVIN_ROOT/apps/desktop/native"
out="$QUORVIN_ROOT/build/plugins"

mine=(
  "$native/shell/plugins"
  "$native/shell/tray"
  "$native/src/lib/tray"
  "$native/src/lib/permissions"
  "$native/tests/dbus"
)

log "formatting"
present=()
for d in "${mine[@]}"; do [ -d "$d" ] && present+=("$d"); done
files=$(find "${present[@]}" -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)
# shellcheck disable=SC2086
clang-format --dry-run -Werror $files

# The plugins build on their own, against the same dependencies as the program.
log "building the plugins"
cmake -S "$native/shell/plugins/standalone" -B "$out" -G Ninja \
  -DCMAKE_BUILD_TYPE="${QUORVIN_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
bounded 900 cmake --build "$out" -j"$(nproc)"

log "page bindings"
web="$QUORVIN_ROOT/apps/desktop"
ensure_npm "$web"
(cd "$web" && npx prettier --check src/lib/shell/plugins >/dev/null &&
  bounded 300 npx vitest run src/lib/shell/plugins)

log "unit tests"
bounded 600 ctest --test-dir "$out" -LE session --output-on-failure --timeout 120

# The whole program, for the tests that drive it from its page.
program=""
if [ -x "$QUORVIN_ROOT/tools/build/native.sh" ]; then
  log "building the program"
  if program=$(bounded 1500 "$QUORVIN_ROOT/tools/build/native.sh" 2>"$out/program-build.log" | tail -1) &&
    [ -x "$program" ]; then
    :
  else
    log "the program does not build here (see $out/program-build.log); its session tests are skipped"
    program=""
  fi
fi

log "session tests"
sess="$out/session"
trap 'session_stop "$sess"' EXIT
session_start "$sess"
# Xvfb resets whenever its last client leaves; a client that stays keeps it up between tests.
xprop -root -spy >/dev/null 2>&1 &
holder=$!
trap 'kill "$holder" 2>/dev/null; session_stop "$sess"' EXIT
bounded 600 ctest --test-dir "$out" -L session --output-on-failure --timeout 120
if [ -n "$program" ]; then
  log "the program in the session"
  bounded 300 "$native/shell/plugins/tests/e2e/program_session.sh" "$program" \
    "$out/plugins/_dbus_fakes" "$out/program-session"
fi
