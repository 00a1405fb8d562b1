# A private PostgreSQL 15 cluster on loopback, for tests and `./quorvin run`.
# shellcheck shell=bash
# Usage: pg_start DIR   (initdb on first use; exports PGHOST PGPORT PGUSER PGDATABASE DATABASE_URL)
#        pg_stop DIR

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

# PostgreSQL refuses to run as root, so as root the cluster belongs to the postgres user.
_pg_as() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

pg_start() {
  local dir=$1 port
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$dir"; fi
  if [ ! -s "$dir/pgdata/PG_VERSION" ]; then
    _pg_as mkdir -p "$dir/pgdata"
    _pg_as "$PG_BIN/initdb" -D "$dir/pgdata" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; return 1; }
  fi
  if [ -s "$dir/port" ] && _pg_as "$PG_BIN/pg_ctl" -D "$dir/pgdata" status >/dev/null 2>&1; then
    port=$(cat "$dir/port")
  else
    port=$(free_port)
    echo "$port" | _pg_as tee "$dir/port" >/dev/null
    _pg_as "$PG_BIN/pg_ctl" -D "$dir/pgdata" -l "$dir/postgres.log" -w -t 60 start -o \
      "-c listen_addresses=127.0.0.1 -p $port -k $dir -c wal_level=logical -c max_replication_slots=20 -c max_wal_senders=20 -c max_connections=300 -c fsync=off -c synchronous_commit=off" \
      >/dev/null || { tail -20 "$dir/postgres.log" >&2; return 1; }
  fi
  export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres PGDATABASE=postgres
  export DATABASE_URL="postgresql://postgres@127.0.0.1:$port/postgres"
}

pg_stop() {
  local dir=$1
  [ -d "$dir/pgdata" ] && _pg_as "$PG_BIN/pg_ctl" -D "$dir/pgdata" -m fast -w stop >/dev/null 2>&1 || true
}
