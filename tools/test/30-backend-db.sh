#!/usr/bin/env bash
# The backend project's database: the migrations from nothing and once more (idempotent), then
# the pgTAP tests of supabase/tests acting as anon, users, non-members and administrators.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/postgres.sh"
. "$QUORVIN_ROOT/tools/lib/db.sh"
ensure_packages

pgdir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-db.XXXXXX")
cleanup() { pg_stop "$pgdir"; rm -rf "$pgdir"; }
trap cleanup EXIT
pg_start "$pgdir"

db=quorvin_test
start=$(date +%s%N)
QUORVIN_INVITE_CODE=SEED-INVITE-1 QUORVIN_ADMIN_EMAIL=seed-admin@example.test bounded 240 bash -c \
  ". '$QUORVIN_ROOT/tools/lib/common.sh'; . '$QUORVIN_ROOT/tools/lib/db.sh'; db_setup $db"
first=$(date +%s%N)
QUORVIN_INVITE_CODE=SEED-INVITE-1 QUORVIN_ADMIN_EMAIL=seed-admin@example.test bounded 240 bash -c \
  ". '$QUORVIN_ROOT/tools/lib/common.sh'; . '$QUORVIN_ROOT/tools/lib/db.sh'; db_apply $db"
second=$(date +%s%N)
ms() { echo "$((($2 - $1) / 1000000)) ms"; }
log "db: applied from nothing in $(ms "$start" "$first"), again in $(ms "$first" "$second")"

# The seed: its invite code and administrator, once each after two runs.
[ "$(db_invite_code $db)" = SEED-INVITE-1 ] || die "db: seeded invite code missing"
[ "$(psql -X -At -d $db -c "select count(*) from public.profiles p join auth.users u on u.id = p.user_id where u.email = 'seed-admin@example.test' and p.is_admin")" = 1 ] ||
  die "db: seeded administrator missing"

# Without a configured code the seed makes a random one once, and keeps it on later runs.
seeddb=quorvin_seed
bounded 240 bash -c ". '$QUORVIN_ROOT/tools/lib/common.sh'; . '$QUORVIN_ROOT/tools/lib/db.sh'; QUORVIN_INVITES_ENABLED=false db_setup $seeddb && db_apply $seeddb"
code=$(db_invite_code $seeddb)
[[ $code =~ ^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{10}$ ]] || die "db: random seed code '$code' is malformed"
[ "$(psql -X -At -d $seeddb -c "select count(*) from public.invites")" = 1 ] || die "db: the seed made a second code"
[ "$(psql -X -At -d $seeddb -c "select value from public.admin_settings where key = 'invites_enabled'")" = false ] ||
  die "db: QUORVIN_INVITES_ENABLED was not applied"
if QUORVIN_INVITES_ENABLED=maybe bash -c ". '$QUORVIN_ROOT/tools/lib/common.sh'; . '$QUORVIN_ROOT/tools/lib/db.sh'; db_seed $seeddb" 2>/dev/null; then
  die "db: the seed accepted a malformed setting"
fi

# The tests run on the applied schema without the seed's rows; each brings its helpers.
testdb=quorvin_tap
QUORVIN_SEED=0 bounded 240 bash -c ". '$QUORVIN_ROOT/tools/lib/common.sh'; . '$QUORVIN_ROOT/tools/lib/db.sh'; db_setup $testdb"

log "db: running pgTAP tests"
mapfile -t tests < <(find "$QUORVIN_ROOT/supabase/tests" -name '[0-9]*.sql' | sort)
PGOPTIONS="-c client_min_messages=warning" bounded 300 pg_prove -d $testdb --failures -Q "${tests[@]}"

log "db: concurrent key bootstrap"
racedb=quorvin_race
QUORVIN_SEED=0 bounded 240 bash -c ". '$QUORVIN_ROOT/tools/lib/common.sh'; . '$QUORVIN_ROOT/tools/lib/db.sh'; db_setup $racedb"
PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 -d $racedb -f "$QUORVIN_ROOT/supabase/tests/helpers.psql" >/dev/null
bounded 180 bash "$QUORVIN_ROOT/supabase/tests/race_bootstrap.sh" $racedb
