# A private PostgreSQL 15 cluster on loopback, for tests and `./quorvin run`.
# shellcheck shell=bash
# Usage: pg_start DIR   (initdb on first use; exports PGHOST PGPORT PGUSER PGDATABASE DATABASE_URL)
#        pg_stop DIR [fast|immediate]
#
# Durability: a cluster is crash- and power-safe unless told otherwise, since `./quorvin run`
# keeps the user's own data in one. Tests and benchmarks, whose data is thrown away, turn it off
# explicitly with QUORVIN_PG_FSYNC=off (no flushes to disk: a crash of the machine can lose the
# cluster) and QUORVIN_PG_SYNCHRONOUS_COMMIT=off (a commit is acknowledged before its WAL is
# written: even a crash of PostgreSQL alone loses the newest acknowledged commits).

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

# PostgreSQL refuses to run as root, so as root the cluster belongs to the postgres user.
_pg_as() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

_pg_onoff() {
  case "$2" in
    on | off) echo "$2" ;;
    *) log "postgres: $1 must be on or off, not '$2'"; return 1 ;;
  esac
}

# The durability settings asked for, as "fsync synchronous_commit".
_pg_durability() {
  local fsync sync
  fsync=$(_pg_onoff QUORVIN_PG_FSYNC "${QUORVIN_PG_FSYNC:-on}") || return 1
  sync=$(_pg_onoff QUORVIN_PG_SYNCHRONOUS_COMMIT "${QUORVIN_PG_SYNCHRONOUS_COMMIT:-on}") || return 1
  echo "$fsync $sync"
}

_pg_port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

pg_start() {
  local dir=$1 port want fsync sync running
  want=$(_pg_durability) || return 1
  read -r fsync sync <<<"$want"
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$dir"; fi
  if [ ! -s "$dir/pgdata/PG_VERSION" ]; then
    _pg_as mkdir -p "$dir/pgdata"
    _pg_as "$PG_BIN/initdb" -D "$dir/pgdata" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; return 1; }
  fi
  if [ -s "$dir/port" ] && _pg_as "$PG_BIN/pg_ctl" -D "$dir/pgdata" status >/dev/null 2>&1; then
    port=$(cat "$dir/port")
    running=$(psql -X -At -h 127.0.0.1 -p "$port" -U postgres -d postgres \
      -c "select current_setting('fsync') || ' ' || current_setting('synchronous_commit')" 2>/dev/null || true)
    [ "$running" = "$want" ] && { _pg_export "$port"; return 0; }
    # Started with other durability settings (an older run, or a test's): restart with these.
    _pg_as "$PG_BIN/pg_ctl" -D "$dir/pgdata" -m fast -w stop >/dev/null 2>&1 || true
  fi
  # The same port as before when it is free, so clients that were connected can come back.
  if [ -s "$dir/port" ] && _pg_port_free "$(cat "$dir/port")"; then
    port=$(cat "$dir/port")
  else
    port=$(free_port)
    echo "$port" | _pg_as tee "$dir/port" >/dev/null
  fi
  # full_page_writes guards against torn pages after a power loss; without fsync there is no
  # such guarantee to keep.
  _pg_as "$PG_BIN/pg_ctl" -D "$dir/pgdata" -l "$dir/postgres.log" -w -t 60 start -o \
    "-c listen_addresses=127.0.0.1 -p $port -k $dir -c wal_level=logical -c max_replication_slots=20 -c max_wal_senders=20 -c max_slot_wal_keep_size=1GB -c max_connections=300 -c fsync=$fsync -c full_page_writes=$fsync -c synchronous_commit=$sync" \
    >/dev/null || { tail -20 "$dir/postgres.log" >&2; return 1; }
  _pg_export "$port"
}

_pg_export() {
  export PGHOST=127.0.0.1 PGPORT=$1 PGUSER=postgres PGDATABASE=postgres
  export DATABASE_URL="postgresql://postgres@127.0.0.1:$1/postgres"
}

pg_stop() {
  local dir=$1 mode=${2:-fast}
  [ -d "$dir/pgdata" ] && _pg_as "$PG_BIN/pg_ctl" -D "$dir/pgdata" -m "$mode" -w stop >/dev/null 2>&1 || true
}
