# The local backend: a private PostgreSQL with the platform objects, migrations and seed, and
# localbase in front of it on one loopback port.
# shellcheck shell=bash
#
#   backend_start DIR   start (or reuse) everything under DIR; exports SUPABASE_URL,
#                       SUPABASE_ANON_KEY, SUPABASE_SERVICE_ROLE_KEY, QUORVIN_INVITE_CODE,
#                       MAIL_DIR, WEB_PUSH_VAPID_PUBLIC_KEY (plus the PG* variables and
#                       DATABASE_URL of the database)
#   backend_stop DIR    stop localbase and PostgreSQL of DIR
#   backend_env_lines   print the six exported settings as KEY=VALUE lines
#
# Settings: LOCALBASE_PORT (default 54400; test suites use 54410), QUORVIN_DB (default quorvin),
# and every LOCALBASE_* variable localbase itself reads (see localbase/README.md).

. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/postgres.sh"
. "$QUORVIN_ROOT/tools/lib/db.sh"

LOCALBASE_BIN=${LOCALBASE_BIN:-${LOCALBASE_BUILD_DIR:-$QUORVIN_ROOT/build/localbase}/src/server/localbase}

# The before-user-created hook named in supabase/config.toml ("pg-functions://postgres/S/F").
_backend_hook_name() {
  local cfg=$QUORVIN_ROOT/supabase/config.toml
  [ -f "$cfg" ] || return 0
  awk '
    /^\[/ { section = $0 }
    section == "[auth.hook.before_user_created]" && /^[[:space:]]*enabled[[:space:]]*=/ { enabled = ($0 ~ /true/) }
    section == "[auth.hook.before_user_created]" && /^[[:space:]]*uri[[:space:]]*=/ {
      uri = $0; sub(/^[^"]*"/, "", uri); sub(/".*$/, "", uri)
    }
    END { if (enabled && uri ~ /^pg-functions:\/\//) { n = split(uri, p, "/"); print p[n-1] "." p[n] } }
  ' "$cfg"
}

# The hook from config.toml, else the project's public.before_user_created when it exists.
_backend_hook() {
  local name
  name=$(_backend_hook_name)
  if [ -z "$name" ] && [ "$(psql -X -At -d "$1" -c "select to_regprocedure('public.before_user_created(jsonb)') is not null" 2>/dev/null)" = t ]; then
    name=public.before_user_created
  fi
  echo "$name"
}

_backend_secret() {
  sed -n "s/^ *\"$2\": *\"\([^\"]*\)\".*/\1/p" "$1/localbase/secrets.json"
}

# The deno binary the project uses (tools/deno, npm package "deno"), when installed.
_backend_deno() {
  local d
  for d in "$QUORVIN_ROOT/tools/deno/node_modules/.bin/deno" "$QUORVIN_ROOT/tools/deno/deno"; do
    [ -x "$d" ] && { echo "$d"; return 0; }
  done
  command -v deno || true
}

# The web-push key pair of DIR, made once: the push sender signs with it (only localbase's
# functions get the private half), the page subscribes with the public half. Sets
# _webpush_public and _webpush_private.
_backend_webpush_keys() {
  local file=$1/webpush.env
  if [ ! -s "$file" ]; then
    (umask 077 && node -e '
      const ecdh = require("node:crypto").createECDH("prime256v1");
      ecdh.generateKeys();
      const d = Buffer.from(ecdh.getPrivateKey("hex").padStart(64, "0"), "hex");
      console.log(`WEB_PUSH_VAPID_PUBLIC_KEY=${ecdh.getPublicKey("base64url")}`);
      console.log(`WEB_PUSH_VAPID_PRIVATE_KEY=${d.toString("base64url")}`);
    ' >"$file.tmp" && mv "$file.tmp" "$file") || return 1
  fi
  _webpush_public=$(sed -n 's/^WEB_PUSH_VAPID_PUBLIC_KEY=//p' "$file")
  _webpush_private=$(sed -n 's/^WEB_PUSH_VAPID_PRIVATE_KEY=//p' "$file")
}

# Builds the server binary (only it), with its step counter: a first build takes minutes, a later
# one only what changed.
_backend_build() {
  [ -x "$LOCALBASE_BIN" ] ||
    log "backend: building localbase for the first time ($(build_jobs) jobs at a time; the counter tells how far it is)"
  "$QUORVIN_ROOT/tools/build/localbase.sh" --target localbase
}

backend_start() {
  local dir=$1 port=${LOCALBASE_PORT:-54400} db=${QUORVIN_DB:-quorvin} i
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  _backend_build || { log "backend: localbase did not build"; return 1; }
  [ -d "$dir/pg" ] || log "backend: making the database cluster in ${dir#"$QUORVIN_ROOT"/}/pg"
  pg_start "$dir/pg" || return 1
  log "backend: applying the platform objects, migrations and seed"
  db_setup "$db" || return 1
  export PGDATABASE=$db DATABASE_URL="postgresql://postgres@127.0.0.1:$PGPORT/$db"

  if [ -s "$dir/localbase.pid" ] && kill -0 "$(cat "$dir/localbase.pid")" 2>/dev/null; then
    log "backend: localbase already running"
  else
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      log "backend: port $port is taken (set LOCALBASE_PORT)"
      return 1
    fi
    mkdir -p "$dir/localbase"
    # Edge functions run under the project's Deno (an npm package); a fresh checkout has none yet.
    if [ -z "${LOCALBASE_DENO:-}" ] && [ -f "$QUORVIN_ROOT/tools/deno/package.json" ] &&
      [ ! -x "$QUORVIN_ROOT/tools/deno/node_modules/.bin/deno" ]; then
      log "backend: installing the Deno runtime for the edge functions (once, about a minute)"
      ensure_npm "$QUORVIN_ROOT/tools/deno" || { log "backend: Deno did not install"; return 1; }
    fi
    _backend_webpush_keys "$dir/localbase" || { log "backend: no web-push keys"; return 1; }
    : >"$dir/localbase.log"
    LOCALBASE_DATA_DIR="$dir/localbase" LOCALBASE_PORT=$port LOCALBASE_DATABASE_URL=$DATABASE_URL \
      LOCALBASE_HOOK_BEFORE_USER_CREATED=${LOCALBASE_HOOK_BEFORE_USER_CREATED-$(_backend_hook "$db")} \
      LOCALBASE_FUNCTIONS_DIR=${LOCALBASE_FUNCTIONS_DIR:-$QUORVIN_ROOT/supabase/functions} \
      LOCALBASE_DENO=${LOCALBASE_DENO:-$(_backend_deno)} DENO_DIR=${DENO_DIR:-$QUORVIN_ROOT/build/deno} \
      DENO_NO_UPDATE_CHECK=1 \
      WEB_PUSH_VAPID_PUBLIC_KEY=$_webpush_public WEB_PUSH_VAPID_PRIVATE_KEY=$_webpush_private \
      WEB_PUSH_SUBJECT=${WEB_PUSH_SUBJECT:-mailto:postmaster@localhost.localdomain} \
      "$LOCALBASE_BIN" >>"$dir/localbase.log" 2>&1 &
    echo $! >"$dir/localbase.pid"
    for i in $(seq 1 100); do
      if curl -fsS -o /dev/null "http://127.0.0.1:$port/health" 2>/dev/null; then break; fi
      if ! kill -0 "$(cat "$dir/localbase.pid")" 2>/dev/null; then
        tail -20 "$dir/localbase.log" >&2
        log "backend: localbase exited"
        return 1
      fi
      sleep 0.1
    done
    curl -fsS -o /dev/null "http://127.0.0.1:$port/health" ||
      { log "backend: localbase did not answer on port $port"; return 1; }
    # Every sign-in code also appears where the run's own lines go, a terminal or a log; the
    # reader ends with localbase.
    if [ -z "${LOCALBASE_QUIET:-}" ]; then
      tail --pid="$(cat "$dir/localbase.pid")" -n +1 -F "$dir/localbase.log" 2>/dev/null |
        sed -u -n 's/^localbase: sign-in code for \(.*\)$/quorvin: sign-in code for \1/p' >&2 &
      echo $! >"$dir/mailtail.pid"
    fi
  fi
  export SUPABASE_URL="http://127.0.0.1:$port"
  SUPABASE_ANON_KEY=$(_backend_secret "$dir" anon_key)
  SUPABASE_SERVICE_ROLE_KEY=$(_backend_secret "$dir" service_role_key)
  QUORVIN_INVITE_CODE=$(db_invite_code "$db" 2>/dev/null || true)
  MAIL_DIR="$dir/localbase/mail"
  _backend_webpush_keys "$dir/localbase" || return 1
  WEB_PUSH_VAPID_PUBLIC_KEY=$_webpush_public
  export SUPABASE_ANON_KEY SUPABASE_SERVICE_ROLE_KEY QUORVIN_INVITE_CODE MAIL_DIR WEB_PUSH_VAPID_PUBLIC_KEY
}

# How to become the administrator, or who is: the admin page is only for them.
backend_admin_hint() {
  local admins
  admins=$(psql -X -At -d "${QUORVIN_DB:-quorvin}" -c "select string_agg(u.email, ', ' order by u.created_at)
    from public.profiles p join auth.users u on u.id = p.user_id where p.is_admin" 2>/dev/null || true)
  if [ -n "$admins" ]; then
    log "backend: administrators: $admins (QUORVIN_ADMIN_EMAIL=ADDRESS ./quorvin run makes another)"
  else
    log "backend: no administrator yet (only they see the admin page). To become one, start again with your address:"
    log "  QUORVIN_ADMIN_EMAIL=you@example.com ./quorvin run [--web]   (an address without an account gets one, named \"admin\")"
  fi
}

backend_env_lines() {
  printf '%s=%s\n' SUPABASE_URL "$SUPABASE_URL" SUPABASE_ANON_KEY "$SUPABASE_ANON_KEY" \
    SUPABASE_SERVICE_ROLE_KEY "$SUPABASE_SERVICE_ROLE_KEY" QUORVIN_INVITE_CODE "$QUORVIN_INVITE_CODE" \
    MAIL_DIR "$MAIL_DIR" WEB_PUSH_VAPID_PUBLIC_KEY "$WEB_PUSH_VAPID_PUBLIC_KEY"
}

backend_stop() {
  local dir=$1 pid i f
  for f in mailtail localbase; do
    [ -s "$dir/$f.pid" ] || continue
    pid=$(cat "$dir/$f.pid")
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/$f.pid"
  done
  pg_stop "$dir/pg"
}
