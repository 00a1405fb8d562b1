#!/usr/bin/env bash
# The real desktop program under Xvfb: it starts, opens "main" and loads index.html from its
# embedded assets (but not the page's icon, nor the libraries of updates and system audio); the
# bridge self-test page passes every check (replies, "Command ... not found", raw replies as
# ArrayBuffer, 1,000 channel messages in order with the end marker, large channel messages, events,
# an ungranted shell command refused, a wrong invoke key getting no answer); local storage written
# just before a quit survives it; a stream's sends fail once the page has gone; a page route is
# served index.html; closing the window exits 0; SIGTERM quits cleanly. A screenshot lands in
# build/e2e-native/. (The session tests of the shell and of capture run in their own suites.) A
# hostile page then tries what a script injected into the page could: files, new windows, outside
# links, bad input, ids out of range, SQL, the screen, the computer's sound and the clipboard
# without the user, floods (while well-behaved calls are answered); frames keep running during long
# commands; a page process that ends is reported and the page comes back. The program is built with
# its thread checks on.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export QUORVIN_ROOT
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/desktop-session.sh"

work="$QUORVIN_ROOT/build/e2e-native"
rm -rf "$work"
mkdir -p "$work"

# The front end of this tree (with its self-test page), embedded into the program.
log "e2e: building the front end and the program"
# A build folder of its own: the shared one embeds whichever front end its last user built.
e2e_build="$QUORVIN_ROOT/build/native-e2e"
bounded 900 "$QUORVIN_ROOT/tools/build/web.sh" --out "$e2e_build/web" >/dev/null \
  2>"$work/web-build.log" || { cat "$work/web-build.log" >&2; die "front-end build failed"; }
cmake -S "$QUORVIN_ROOT/apps/desktop/native" -B "$e2e_build" -G Ninja \
  -DCMAKE_BUILD_TYPE="${QUORVIN_BUILD_TYPE:-RelWithDebInfo}" -DQUORVIN_WEB_DIST="$e2e_build/web" \
  -DQUORVIN_THREAD_CHECKS=ON >/dev/null
bounded 2400 cmake --build "$e2e_build" --target quorvin quorvin_close_window \
  quorvin_fake_notification_daemon -j"$(nproc)" >&2
prog="$e2e_build/quorvin"
close_window="$e2e_build/tools/quorvin_close_window"
notify_daemon=$(find "$e2e_build" -type f -name quorvin_fake_notification_daemon -perm -u+x | head -1)

sess="$work/session"
pid=""
holder=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  session_stop "$sess"
}
trap cleanup EXIT
session_start "$sess"
# Xvfb resets whenever its last client leaves; one client keeps it up for the whole suite.
xprop -root -spy >/dev/null 2>&1 &
holder=$!
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"

# Waits until the log has a line matching the pattern; fails after the given seconds.
wait_for_line() {
  local file=$1 pattern=$2 secs=$3 i
  for i in $(seq $((secs * 10))); do
    grep -qE "$pattern" "$file" 2>/dev/null && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  log "e2e: no line matching '$pattern' in ${file#"$QUORVIN_ROOT"/}:"
  tail -40 "$file" >&2
  return 1
}

# Waits for the program to end; gives its exit code.
wait_exit() {
  local i
  for i in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && { log "e2e: the program did not end"; return 1; }
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  return "$rc"
}

log "e2e: start-up loads index.html from the embedded assets, not the icon it names; SIGTERM quits cleanly"
first="$work/first-run.log"
QUORVIN_START_TRACE=1 "$prog" --test-console 2>"$first" &
pid=$!
# The page names its first page (sign-in) in place of the entry document's path as soon as its
# texts are in, which may be before or after the load.
wait_for_line "$first" '^shell: page loaded ok=1 url=app://localhost/(index\.html|auth) ' 60
grep -q '^start: .* asset /index\.html ' "$first" || die "the entry document did not come from the embedded assets"
# The window shows the program's icon, so the one the page names is never fetched (a fetch came
# within a fraction of a second of the load when it was).
sleep 2
if grep -q '^start: .* asset /favicon' "$first"; then
  die "the page's icon was fetched: $(grep -m1 '^start: .* asset /favicon' "$first")"
fi
# What only an update check (libcurl and its TLS stack) or a capture of the computer's sound
# (libpulse and its codecs) uses loads when first used, off the window's thread: linked, every
# start mapped and set up some thirty libraries more than the bare window before main. The page
# checks for updates once it shows, so libcurl is looked for among what the loader maps at start.
late=$(grep -oE '/[^ ]*/lib(pulse|sndfile)[^/ ]*\.so[^ ]*' "/proc/$pid/maps" | sort -u || true)
late+=$(readelf -d "$prog" | grep -oE 'NEEDED.*\[lib(curl|pulse|gnutls)[^]]*\]' || true)
[ -z "$late" ] || die "start-up loaded libraries that wait for their first use: $late"
kill -TERM "$pid"
rc=0
wait_exit || rc=$?
[ "$rc" -eq 0 ] || die "SIGTERM ended the program with $rc, not 0"

# ./quorvin run opens the program for a person at a terminal: what the web engine prints while it
# starts (its settings, GL details, sandbox notes) goes to the log it names, not to the terminal.
log "e2e: ./quorvin run's way of opening the program keeps the engine's messages off the terminal"
. "$QUORVIN_ROOT/tools/lib/desktop-program.sh"
opened_log="$work/opened-desktop.log" terminal="$work/opened-terminal.txt"
(unset QUORVIN_VERBOSE QUORVIN_START_TRACE; desktop_program_open "$prog" "$opened_log") 2>"$terminal" &
pid=$!
closed=0
for _ in $(seq 120); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 1
  # Closed once the engine has said something, as it does while it starts. A close that comes
  # while the window is still being made can be dropped, so it is asked again until it ends.
  grep -q . "$opened_log" 2>/dev/null && "$close_window" Quorvin && closed=1
done
rc=0
wait_exit || rc=$?
[ "$closed" -eq 1 ] && [ "$rc" -eq 0 ] || { cat "$terminal" >&2; die "the program opened for a person did not close cleanly ($rc)"; }
grep -q . "$opened_log" || die "the engine printed nothing, so nothing shows what stays off the terminal"
if grep -v '^quorvin: ' "$terminal" | grep -q .; then
  grep -v '^quorvin: ' "$terminal" | head -10 >&2
  die "the web engine's messages reached the terminal"
fi

# Asks the window to close until the program reports it closed.
close_main_window() {
  local log_file=$1 asked=0
  for _ in $(seq 20); do
    kill -0 "$pid" 2>/dev/null || break
    "$close_window" Quorvin && asked=1
    grep -q '^shell: window main closed' "$log_file" && break
    sleep 1
  done
  [ "$asked" -eq 1 ] || die "no window titled Quorvin to close"
}

# Local storage written just before a quit is there on the next start, whichever way the
# program was ended. Each run reads what the one before left, writes its own value and quits.
log "e2e: local storage survives a prompt quit (SIGTERM, SIGINT, SIGHUP, window close)"
previous=""
for how in TERM INT HUP close; do
  store_log="$work/storage-$how.log"
  "$prog" --test-console "--test-start-page=selftest.html?storage=$how" 2>"$store_log" &
  pid=$!
  wait_for_line "$store_log" '^page info: SELFTEST STORAGE ' 60
  grep -q "SELFTEST STORAGE previous=$previous now=$how" "$store_log" ||
    die "local storage before the $how run held '$(sed -n 's/.*SELFTEST STORAGE previous=\([^ ]*\).*/\1/p' "$store_log")', not '$previous'"
  if [ "$how" = close ]; then close_main_window "$store_log"; else kill "-$how" "$pid"; fi
  rc=0
  wait_exit || rc=$?
  [ "$rc" -eq 0 ] || die "the $how quit ended the program with $rc, not 0"
  previous=$how
done
"$prog" --test-console "--test-start-page=selftest.html?storage=last" 2>"$work/storage-last.log" &
pid=$!
wait_for_line "$work/storage-last.log" '^page info: SELFTEST STORAGE ' 60
grep -q "SELFTEST STORAGE previous=close now=last" "$work/storage-last.log" ||
  die "local storage written before the window was closed was lost"
kill -TERM "$pid"
wait_exit || true

log "e2e: the bridge self-test"
run_log="$work/selftest.log"
"$prog" --test-console --test-commands "--test-start-page=selftest.html?then-leave" 2>"$run_log" &
pid=$!
wait_for_line "$run_log" 'SELFTEST DONE' 120
grep -E 'SELFTEST (PASS|FAIL)' "$run_log" | sed 's/ (app:.*//' >&2
! grep -q 'SELFTEST FAIL' "$run_log" || die "self-test checks failed"
for check in bridge random-bytes box-keypair not-found invalid-args raw-reply raw-body echo \
  channel-1000 channel-large channel-after-route-change events acl-denied wrong-key; do
  grep -q "SELFTEST PASS $check " "$run_log" || die "self-test check $check did not pass"
done
import -window root "$work/selftest.png"
log "e2e: screenshot in ${work#"$QUORVIN_ROOT"/}/selftest.png"

log "e2e: sends fail once the page has gone; a page route is served index.html"
wait_for_line "$run_log" '^selftest stream: send failed after [0-9]+' 30
wait_for_line "$run_log" '^shell: page loaded ok=1 url=app://localhost/conversations/selftest-route' 30
index_title=$(sed -n 's:.*<title>\(.*\)</title>.*:\1:p' "$e2e_build/web/index.html" | head -1)
grep -qF "url=app://localhost/conversations/selftest-route title=$index_title" "$run_log" ||
  die "the page route was not answered with index.html (title '$index_title')"

log "e2e: closing the window ends the program with exit code 0"
sleep 1
close_main_window "$run_log"
rc=0
wait_exit || rc=$?
[ "$rc" -eq 0 ] || die "closing the window ended the program with $rc, not 0"

log "e2e: a hostile page (files, windows, links, bad input, ids, SQL, the screen, sound and"
log "e2e: clipboard, floods of opens, loads and notifications, long commands, an ended page process)"
ensure_npm "$QUORVIN_ROOT/apps/desktop"
bounded 900 node --experimental-websocket "$QUORVIN_ROOT/apps/desktop/native/tests/hostile/hostile-page.mjs" \
  "$prog" "$work/hostile" "$notify_daemon" || die "the hostile page got through"

log "e2e: passed"
