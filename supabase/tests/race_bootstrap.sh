#!/usr/bin/env bash
# Two devices bootstrap one key version at once: the second waits for the first and then fails
# whole with 23505, leaving only the first one's rows. Needs PG* settings and a database (arg 1)
# with the helpers loaded; commits a fixture world into it.
set -euo pipefail
db=$1
q() { PGOPTIONS="-c client_min_messages=warning" psql -X -q -At -v ON_ERROR_STOP=1 -d "$db" "$@"; }

q -c "select tests.world()" >/dev/null
call() { # actor device
  echo "begin;
select tests.act_as('$1');
select share_conv_keys(tests.id('grp'), tests.id('$2'), 1,
                       jsonb_build_array(tests.bundle('alice_dev'), tests.bundle('bob_dev')));
select pg_sleep(${3:-0});
commit;"
}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
call alice alice_dev 1.5 | q >/dev/null 2>"$out.first" &
first=$!
# The second starts while the first holds its rows uncommitted.
for _ in $(seq 1 50); do
  [ "$(q -c "select count(*) from pg_stat_activity where query like '%pg_sleep%' and state = 'active' and pid <> pg_backend_pid()")" -ge 1 ] && break
  sleep 0.05
done
if call bob bob_dev | q >"$out" 2>&1; then
  echo "race: the second bootstrap succeeded" >&2
  exit 1
fi
wait "$first" || { cat "$out.first" >&2; echo "race: the first bootstrap failed" >&2; exit 1; }
rm -f "$out.first"
grep -q 'duplicate key value' "$out" || { cat "$out" >&2; echo "race: the second failed otherwise" >&2; exit 1; }
rows=$(q -c "select count(*) || ' ' || count(*) filter (where sender_device_id = tests.id('alice_dev'))
               from public.conversation_keys where conversation_id = tests.id('grp')")
[ "$rows" = "2 2" ] || { echo "race: expected the first bootstrap's 2 rows, found $rows" >&2; exit 1; }
echo "race: concurrent bootstrap refused whole (23505)"
