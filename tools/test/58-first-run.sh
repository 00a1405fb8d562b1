#!/usr/bin/env bash
# A newcomer's first `./quorvin run --web`: the one entry point sets up the backend, mediaroom and
# the production page, and two new users sign up, befriend, chat and call through it in Debian's
# Chromium. The run says what it does while it does it (each long step with an estimate and its
# progress), shows every sign-in code, tells how to become the administrator, and its second
# start rebuilds nothing and makes the given address the administrator. Before that, the package
# install waits for another one instead of failing, and a build's step counter tells how far it
# is. Its data and page live under build/first-run, never in a developer's own data folder.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/first-run"
[ -x /usr/bin/chromium ] || die "58-first-run: /usr/bin/chromium is missing (tools/setup/install-packages.sh)"
rm -rf "$out"
mkdir -p "$out"

# Another package installation holds dpkg's lock: the install says so and waits, and apt-get runs
# once the lock is free. apt-get and dpkg-query are stand-ins that answer as apt does.
log "58-first-run: the package install waits for another one"
stub="$out/apt-stub"
mkdir -p "$stub/bin"
: >"$stub/lock"
cat >"$stub/bin/dpkg-query" <<'SH'
#!/usr/bin/env bash
# Every wanted package is installed but the last one.
last=${*: -1}
for name in "$@"; do
  case "$name" in -*) continue ;; esac
  [ "$name" = "$last" ] || printf '%s install ok installed\n' "$name"
done
SH
cat >"$stub/bin/apt-get" <<'SH'
#!/usr/bin/env bash
# apt refuses while the lock is held, as the real one does.
if ! python3 -c 'import fcntl, sys; fcntl.lockf(open(sys.argv[1], "w"), fcntl.LOCK_EX | fcntl.LOCK_NB)' "$APT_STUB_LOCK" 2>/dev/null; then
  echo "E: Could not get lock $APT_STUB_LOCK. It is held by another process" >&2
  exit 100
fi
echo "apt-get $*" >>"$APT_STUB_CALLS"
SH
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$stub/bin/sudo"
chmod +x "$stub/bin/"*
python3 -c 'import fcntl, sys, time; f = open(sys.argv[1], "w"); fcntl.lockf(f, fcntl.LOCK_EX); open(sys.argv[2], "w").close(); time.sleep(4)' \
  "$stub/lock" "$stub/held" &
holder=$!
for _ in $(seq 1 100); do [ -e "$stub/held" ] && break; sleep 0.1; done
PATH="$stub/bin:$PATH" QUORVIN_APT_LOCKS="$stub/lock" APT_STUB_LOCK="$stub/lock" APT_STUB_CALLS="$stub/calls" \
  bounded 60 "$QUORVIN_ROOT/tools/setup/install-packages.sh" >"$stub/out" 2>&1 ||
  { cat "$stub/out" >&2; die "58-first-run: the package install failed while another one ran"; }
wait "$holder"
grep -q "another package installation is running" "$stub/out" ||
  { cat "$stub/out" >&2; die "58-first-run: the package install did not say what it waited for"; }
grep -q "apt-get .*install" "$stub/calls" || die "58-first-run: apt-get install never ran"

# A ninja build shows its step counter with the time left, in a log a line every few seconds.
log "58-first-run: a build's step counter"
mkdir -p "$out/ninja"
cat >"$out/ninja/build.ninja" <<'NINJA'
rule slow
  command = sleep 3 && touch $out
build a: slow
build b: slow
build c: slow
NINJA
QUORVIN_PROGRESS_EVERY=1 step_ninja first-run-ninja "building the sample" "$out/ninja/output.log" \
  ninja -C "$out/ninja" -j1 2>"$out/ninja/progress" || die "58-first-run: the sample build failed"
grep -q "building the sample: step 3 of 3 (100 %)" "$out/ninja/progress" &&
  grep -q "building the sample: step [12] of 3 .*, about [0-9]* s left" "$out/ninja/progress" ||
  { cat "$out/ninja/progress" >&2; die "58-first-run: the build showed no step counter with the time left"; }

export QUORVIN_WEB_PORT LOCALBASE_PORT MEDIAROOM_PORT
QUORVIN_WEB_PORT=$(free_port)
LOCALBASE_PORT=${LOCALBASE_PORT:-54430}
MEDIAROOM_PORT=$(free_port)
# The newcomer's own settings: the auth service's real wait between two codes for one address.
# Progress lines come every 2 s here, so that the steps of this run show them too.
export QUORVIN_RUN_DATA="$out/backend" QUORVIN_RUN_DIST="$out/dist" QUORVIN_PROGRESS_EVERY=2

run_pid=""
start_run() {
  # Its own process group, so that the end reaches the page server, mediaroom and localbase alike.
  setsid "$QUORVIN_ROOT/quorvin" run --web >"$1" 2>&1 &
  run_pid=$!
  # The first start builds what is missing; bounded, and its output shown if it never gets there.
  local ready=0
  for _ in $(seq 1 1200); do
    grep -q "front end: http://127.0.0.1:$QUORVIN_WEB_PORT/" "$1" && ready=1 && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.5
  done
  if [ "$ready" -eq 0 ]; then
    tail -40 "$1" >&2
    die "58-first-run: ./quorvin run --web did not serve the page"
  fi
  for _ in $(seq 1 100); do
    curl -fsS -o /dev/null "http://127.0.0.1:$QUORVIN_WEB_PORT/" 2>/dev/null && break
    sleep 0.1
  done
}
stop_run() {
  [ -n "$run_pid" ] || return 0
  kill -INT -- "-$run_pid" 2>/dev/null || true
  # The run's own stop ends mediaroom and the backend; the group is killed only if that hangs.
  for _ in $(seq 1 300); do
    kill -0 "$run_pid" 2>/dev/null || { run_pid=""; return 0; }
    sleep 0.1
  done
  kill -KILL -- "-$run_pid" 2>/dev/null || true
  run_pid=""
}
trap stop_run EXIT

start_run "$out/run.log"
# Each long step of the start said what it does, how long it should take and how far it is.
for line in "front end: type check (tsc) (about" "front end: type check (tsc): [0-9]* s so far" \
  "front end: type check (tsc): done in" "front end: bundling (vite): done in" \
  "no administrator yet" "QUORVIN_ADMIN_EMAIL=you@example.com ./quorvin run"; do
  grep -q -- "quorvin: .*$line" "$out/run.log" ||
    { cat "$out/run.log" >&2; die "58-first-run: the run did not show \"$line\""; }
done

set -a
. "$out/backend/backend.env"
set +a
E2E_BASE_URL="http://127.0.0.1:$QUORVIN_WEB_PORT" E2E_ARTIFACTS="$out/artifacts" \
  bounded 900 node "$app/e2e/firstRun.mjs"

# Every code that was mailed was also shown where the run's own lines go.
mails=0
for mail in "$MAIL_DIR"/*.json; do
  [ -e "$mail" ] || continue
  read -r to code < <(node -e 'const m = require(process.argv[1]); console.log(m.to, m.code)' "$mail")
  grep -q "quorvin: sign-in code for $to: $code" "$out/run.log" ||
    die "58-first-run: the sign-in code mailed to $to was not shown by the run"
  mails=$((mails + 1))
done
[ "$mails" -ge 2 ] || die "58-first-run: expected the sign-up mails of both newcomers, found $mails"

# The second start: nothing to rebuild, and the address given becomes the administrator.
stop_run
ann=$(node -e 'console.log(require(process.argv[1]).ann.email)' "$out/artifacts/users.json")
QUORVIN_ADMIN_EMAIL=$ann start_run "$out/run2.log"
grep -q "front end unchanged since its last build" "$out/run2.log" ||
  { cat "$out/run2.log" >&2; die "58-first-run: the second start rebuilt the front end"; }
grep -q "type check\|bundling\|mediaroom: compiling\|building localbase: step" "$out/run2.log" &&
  { cat "$out/run2.log" >&2; die "58-first-run: the second start built something that had not changed"; }
grep -q "backend: administrators: $ann" "$out/run2.log" ||
  { cat "$out/run2.log" >&2; die "58-first-run: the second start did not name $ann as the administrator"; }
[ "$(PGHOST=127.0.0.1 PGPORT=$(cat "$out/backend/pg/port") PGUSER=postgres psql -X -At -d quorvin -c \
  "select p.is_admin from public.profiles p join auth.users u on u.id = p.user_id where u.email = '$ann'")" = t ] ||
  die "58-first-run: $ann is not an administrator after the second start"
log "58-first-run: the second start rebuilt nothing and made $ann the administrator"
