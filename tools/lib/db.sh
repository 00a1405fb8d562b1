# The project's database: create it and apply, in order, the platform's own objects
# (localbase/platform), localbase-only additions (localbase/internal, when present), the
# migrations (supabase/migrations) and the seed (supabase/seed.sql). Every step may run again.
# shellcheck shell=bash
# Source tools/lib/common.sh first. Needs PGHOST/PGPORT/PGUSER from pg_start
# (tools/lib/postgres.sh): a superuser connection.
#
#   db_create NAME        create the database when missing (UTC, UTF-8)
#   db_apply NAME         apply platform, internal, migrations and seed
#   db_setup NAME         db_create + db_apply
#   db_drop NAME          drop the database when present
#   db_invite_code NAME   print the seeded invite code
#
# Seed settings (environment, with defaults):
#   QUORVIN_ADMIN_EMAIL     first administrator's address; none seeded when empty (default empty)
#   QUORVIN_ADMIN_USERNAME  its username (default "admin")
#   QUORVIN_INVITE_CODE     the invite code to seed; a random one is made once when empty
#   QUORVIN_INVITES_ENABLED "true" or "false" (default "true")
#   QUORVIN_SEED            "0" skips the seed (default "1")

_db_psql() {
  local db=$1; shift
  PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 -d "$db" "$@"
}

db_create() {
  local db=$1
  if [ "$(psql -X -At -d postgres -c "select 1 from pg_database where datname = '${db//\'/\'\'}'")" != 1 ]; then
    createdb -E UTF8 -T template0 "$db" || return 1
  fi
  psql -X -q -d postgres -c "alter database \"${db//\"/\"\"}\" set timezone to 'UTC'" || return 1
}

db_drop() {
  local db=$1
  dropdb --if-exists --force "$db"
}

# The SQL files of the folders, in order.
_db_files() {
  local dir f
  for dir in "$@"; do
    [ -d "$dir" ] || continue
    for f in "$dir"/*.sql; do [ -e "$f" ] && printf '%s\n' "$f"; done
  done
}

# Applies the files in order, with a counter (a first run on a busy machine takes a while).
_db_apply_files() {
  local db=$1 start=$SECONDS last=$SECONDS i=0 f
  shift
  for f in "$@"; do
    i=$((i + 1))
    if [ -t 2 ] || [ $((SECONDS - last)) -ge "$QUORVIN_PROGRESS_EVERY" ]; then
      last=$SECONDS
      _step_show "db: SQL file $i of $#, $(human_seconds $((SECONDS - start))) so far"
    fi
    _db_psql "$db" -f "$f" >/dev/null || { _step_end_line; log "db: failed in ${f#"$QUORVIN_ROOT"/}"; return 1; }
  done
  [ -t 2 ] && [ $# -gt 0 ] && _step_end_line
  return 0
}

db_seed() {
  local db=$1
  [ "${QUORVIN_SEED:-1}" = 0 ] && return 0
  # The settings travel as psql variables, so no value is ever spliced into SQL text.
  {
    cat <<'SQL'
select set_config('quorvin.admin_email', :'admin_email', false),
       set_config('quorvin.admin_username', :'admin_username', false),
       set_config('quorvin.invite_code', :'invite_code', false),
       set_config('quorvin.invites_enabled', :'invites_enabled', false);
SQL
    cat "$QUORVIN_ROOT/supabase/seed.sql"
  } | _db_psql "$db" \
    -v admin_email="${QUORVIN_ADMIN_EMAIL:-}" \
    -v admin_username="${QUORVIN_ADMIN_USERNAME:-admin}" \
    -v invite_code="${QUORVIN_INVITE_CODE:-}" \
    -v invites_enabled="${QUORVIN_INVITES_ENABLED:-true}" >/dev/null || { log "db: seed failed"; return 1; }
}

db_apply() {
  local db=$1 files
  mapfile -t files < <(_db_files "$QUORVIN_ROOT/localbase/platform" "$QUORVIN_ROOT/localbase/internal" \
    "$QUORVIN_ROOT/supabase/migrations")
  _db_apply_files "$db" "${files[@]}" &&
    { [ ! -f "$QUORVIN_ROOT/supabase/seed.sql" ] || db_seed "$db"; }
}

db_setup() {
  db_create "$1" && db_apply "$1"
}

# The seed keeps its invite code in the database, so `./quorvin run` can show it.
db_invite_code() {
  psql -X -At -d "$1" -c "select code from public.invites where created_by is null order by created_at limit 1"
}
