#!/usr/bin/env bash
# The desktop program under the test session (Xvfb + private D-Bus): the tray against the fake
# tray host, the unread count from the page, the tray's click and menu, a notification from the
# page to the fake daemon, and a global shortcut pressed with xdotool reaching the page.
# Usage: program_session.sh PROGRAM FAKES_DIR WORK_DIR   (inside session_start)
set -euo pipefail
program=$1 fakes=$2 work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$QUORVIN_ROOT/tools/lib/common.sh"

rm -rf "$work" && mkdir -p "$work/data" "$work/config"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
fail() { echo "program session: $*" >&2; exit 1; }

# Waits until the command succeeds, for up to a minute: the bound is for a broken run, a loaded
# machine only takes longer.
wait_for() {
  local what=$1; shift
  local i
  for i in $(seq 600); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "timed out waiting for $what"
}

"$fakes/quorvin_fake_status_notifier_watcher" >"$work/watcher.out" 2>&1 &
pids+=($!)
"$fakes/quorvin_fake_notification_daemon" >"$work/daemon.out" 2>&1 &
pids+=($!)
wait_for "the fake tray host" grep -q ready "$work/watcher.out"
wait_for "the fake notification daemon" grep -q ready "$work/daemon.out"

port=$(free_port)
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port" \
  "$program" >"$work/program.out" 2>&1 &
app=$!
pids+=("$app")

# In the session's process group, so that a session ended from outside ends its page calls too
# (left over, one would report the program it outlived as a missing page).
page() {
  timeout --foreground --kill-after=5 30 node --experimental-websocket "$here/page_eval.mjs" "$port" "$1"
}
wait_for "the page bridge" page 'typeof window.__QUORVIN__ === "object"'

wait_for "the tray item" grep -q '^item ' "$work/watcher.out"
read -r _ svc path _ < <(grep '^item ' "$work/watcher.out" | head -1)
tooltip() {
  gdbus call --session --dest "$svc" --object-path "$path" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip
}
tooltip_is() { tooltip | grep -qF "'$1'"; }
visible() { xdotool search --onlyvisible --name '^Quorvin$' >/dev/null; }
hidden() { ! visible; }

wait_for 'tooltip "Quorvin"' tooltip_is "Quorvin"
emit() { page "window.__QUORVIN__.invoke('plugin:event|emit', {event: 'tray-unread-update', payload: $1})"; }
emit '{count: 5}'
wait_for 'tooltip "Quorvin · 5 neu"' tooltip_is "Quorvin · 5 neu"
for bad in '{count: -1}' '{count: "3"}' '{count: 2.5}' '[7, 8]' 'null' '{}'; do emit "$bad" >/dev/null; done
emit '[5]' >/dev/null  # a valid payload last, so the bad ones have surely been handled
sleep 0.3
tooltip_is "Quorvin · 5 neu" || fail "a malformed payload changed the tooltip: $(tooltip)"
emit '{count: 0}'
wait_for 'tooltip "Quorvin" again' tooltip_is "Quorvin"
log "tray: registered, tooltip follows the page's unread count"

wait_for "the window" visible
activate() { gdbus call --session --dest "$svc" --object-path "$path" --method org.kde.StatusNotifierItem.Activate 0 0; }
activate >/dev/null
wait_for "Activate to hide the window" hidden
activate >/dev/null
wait_for "Activate to show the window" visible
layout=$(gdbus call --session --dest "$svc" --object-path /MenuBar \
  --method com.canonical.dbusmenu.GetLayout 0 -- -1 '[]')
menu_id() { grep -oP "\((\d+), \{[^}]*'label': <'$1'>" <<<"$layout" | grep -oP '^\(\K\d+'; }
click() {
  gdbus call --session --dest "$svc" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event "$(menu_id "$1")" clicked '<"">' 0 >/dev/null
}
[ -n "$(menu_id 'Öffnen')" ] && [ -n "$(menu_id 'Ausblenden')" ] && [ -n "$(menu_id 'Beenden')" ] ||
  fail "the tray menu lacks its items: $layout"
click Ausblenden
wait_for '"Ausblenden" to hide the window' hidden
click 'Öffnen'
wait_for '"Öffnen" to show the window' visible
log "tray: Activate and the menu show and hide the window"

page "new Promise((resolve, reject) => {
  const n = new Notification('Neue Nachricht', {body: 'Hallo von der Seite'});
  n.onshow = () => resolve(true); n.onerror = () => reject(new Error('notification failed'));
})" >/dev/null
wait_for "the notification at the daemon" grep -q '"summary":"Neue Nachricht"' "$work/daemon.out"
grep -q '"body":"Hallo von der Seite"' "$work/daemon.out" || fail "notification body lost"
log "notification: reached the daemon"

page "(async () => {
  window.__shortcutEvents = [];
  const b = window.__QUORVIN__;
  const id = b.transformCallback((d) => { if (d.message) window.__shortcutEvents.push(d.message.state); });
  await b.invoke('plugin:global-shortcut|register',
                 {shortcuts: ['CommandOrControl+Shift+K'], handler: '__CHANNEL__:' + id});
  return true;
})()" >/dev/null
xdotool key ctrl+shift+k
got_press() { page 'window.__shortcutEvents.join(",")' | grep -q 'Pressed,Released'; }
wait_for "the shortcut at the page" got_press
log "global shortcut: press and release reached the page"


# The page's own plugin calls: the message cache, the vault's file round trip, the refusals.
expect() {  # expect WHAT EXPECTED SCRIPT
  local got
  got=$(page "$3") || fail "$1: the page script failed"
  [ "$got" = "$2" ] || fail "$1: expected $2, got $got"
}
expect "SQL with FTS5 keeps quoted values as values" '[{"id":"m1","plaintext":"it'"'"'s \"Grüße\"; DROP TABLE messages"}]' "(async () => {
  const q = (c, a) => window.__QUORVIN__.invoke('plugin:sql|' + c, a);
  const db = 'sqlite:quorvin-cache.db';
  await q('load', {db});
  await q('execute', {db, query: 'CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, plaintext TEXT)', values: []});
  await q('execute', {db, query: 'CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(message_id UNINDEXED, plaintext, tokenize = \'unicode61 remove_diacritics 2\')', values: []});
  const text = 'it\'s \"Grüße\"; DROP TABLE messages';
  await q('execute', {db, query: 'INSERT OR REPLACE INTO messages (id, plaintext) VALUES (\$1, \$2)', values: ['m1', text]});
  await q('execute', {db, query: 'INSERT INTO messages_fts (message_id, plaintext) VALUES (\$1, \$2)', values: ['m1', text]});
  return q('select', {db, query: 'SELECT m.id, m.plaintext FROM messages m JOIN messages_fts f ON f.message_id = m.id WHERE messages_fts MATCH \$1', values: ['\"grusse\"* OR \"gru\"*']});
})()"
expect "the vault's write, rename and read inside the data folder" '"QUORVLT1"' "(async () => {
  const b = window.__QUORVIN__;
  const dir = await b.invoke('plugin:path|resolve_directory', {directory: 'AppLocalData'});
  await b.invoke('plugin:fs|mkdir', {path: dir, options: {recursive: true}});
  await b.invoke('plugin:fs|write_file', {path: dir + '/v.bin.tmp', data: btoa('QUORVLT1'), options: {}});
  await b.invoke('plugin:fs|rename', {oldPath: dir + '/v.bin.tmp', newPath: dir + '/v.bin'});
  const bytes = await b.invoke('plugin:fs|read_file', {path: dir + '/v.bin'});
  return new TextDecoder().decode(bytes);
})()"
expect "an escape from the data folder fails in the plugin" 'true' "(async () => {
  const b = window.__QUORVIN__;
  const dir = await b.invoke('plugin:path|resolve_directory', {directory: 'AppLocalData'});
  try { await b.invoke('plugin:fs|read_file', {path: dir + '/../../config/x'}); return false; }
  catch (e) { return String(e).includes('forbidden path'); }
})()"
expect "commands without a grant are refused" '["Command plugin:fs|write_text_file not allowed by ACL","Command plugin:window-state|filename not allowed by ACL","Command plugin:global-shortcut|unregister_all not allowed by ACL"]' "(async () => {
  const out = [];
  for (const c of ['plugin:fs|write_text_file', 'plugin:window-state|filename', 'plugin:global-shortcut|unregister_all']) {
    try { await window.__QUORVIN__.invoke(c, {}); out.push('allowed'); } catch (e) { out.push(String(e)); }
  }
  return out;
})()"
expect "autostart switches the session entry" '[false,true,false]' "(async () => {
  const a = (c) => window.__QUORVIN__.invoke('plugin:autostart|' + c, {});
  const before = await a('is_enabled'); await a('enable'); const on = await a('is_enabled');
  await a('disable'); return [before, on, await a('is_enabled')];
})()"
log "page: SQL with FTS5, the fs round trip and scope, the refusals and autostart work"

click Beenden
code=0
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail '"Beenden" did not end the program'
wait "$app" || code=$?
[ "$code" -eq 0 ] || fail "\"Beenden\" ended the program with $code: $(tail -5 "$work/program.out")"
log 'tray: "Beenden" ended the program with exit code 0'
grep -q '"main"' "$work/config/com.kelbrune.quorvin/.window-state.json" ||
  fail "the window state was not saved on exit"
log "window state: saved on exit"
