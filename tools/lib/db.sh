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

_db_apply_dir() {
  local db=$1 dir=$2 f
  [ -d "$dir" ] || return 0
  for f in "$dir"/*.sql; do
    [ -e "$f" ] || continue
    _db_psql "$db" -f "$f" >/dev/null || { log "db: failed in ${f#"$QUORVIN_ROOT"/}"; return 1; }
  done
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
  local db=$1
  _db_apply_dir "$db" "$QUORVIN_ROOT/localbase/platform" &&
    _db_apply_dir "$db" "$QUORVIN_ROOT/localbase/internal" &&
    _db_apply_dir "$db" "$QUORVIN_ROOT/supabase/migrations" &&
    { [ ! -f "$QUORVIN_ROOT/supabase/seed.sql" ] || db_seed "$db"; }
}

db_setup() {
  db_create "$1" && db_apply "$1"
}

# The seed keeps its invite code in the database, so `./quorvin run` can show it.
db_invite_code() {
  psql -X -At -d "$1" -c "select code from public.invites where created_by is null order by created_at limit 1"
}
