#!/usr/bin/env bash
# The REST service of localbase: its parsers and its generated SQL, against a private PostgreSQL
# with a small fixture schema (foreign keys, row-level security, roles anon and authenticated).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/postgres.sh"
. "$QUORVIN_ROOT/tools/lib/db.sh"

src="$QUORVIN_ROOT/localbase/src/rest"
out="$QUORVIN_ROOT/build/localbase"

log "rest: checking formatting"
mapfile -t files < <(find "$src" -name '*.cpp' -o -name '*.hpp')
clang-format --dry-run -Werror "${files[@]}"

log "rest: building"
"$QUORVIN_ROOT/tools/build/localbase.sh" --target localbase_rest_tests >/dev/null

pgdir=$(mktemp -d "${TMPDIR:-/tmp}/quorvin-rest.XXXXXX")
cleanup() { pg_stop "$pgdir"; rm -rf "$pgdir"; }
trap cleanup EXIT
pg_start "$pgdir"
bounded 60 psql -X -q -v ON_ERROR_STOP=1 -f "$src/tests/fixture.sql" >/dev/null
# The generated reads raise their bound errors through these functions.
bounded 60 psql -X -q -v ON_ERROR_STOP=1 -f "$QUORVIN_ROOT/localbase/internal/30-answer-limits.sql" >/dev/null
export REST_TEST_DATABASE_URL=$DATABASE_URL

# The project's own schema, for the front end's query shapes, once migrations exist.
if compgen -G "$QUORVIN_ROOT/supabase/migrations/*.sql" >/dev/null; then
  log "rest: applying the platform objects and migrations"
  QUORVIN_SEED=0 bounded 120 bash -c '. "$QUORVIN_ROOT/tools/lib/common.sh"; . "$QUORVIN_ROOT/tools/lib/db.sh"; db_setup rest_project'
  export REST_TEST_PROJECT_DATABASE_URL="postgresql://postgres@127.0.0.1:$PGPORT/rest_project"
fi

log "rest: running tests"
bounded 300 "$out/src/rest/localbase_rest_tests" --gtest_brief=1
