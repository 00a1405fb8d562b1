#!/usr/bin/env bash
# ./quorvin backend [--env FILE]: only PostgreSQL and localbase.
set -euo pipefail
. "$QUORVIN_ROOT/tools/lib/common.sh"
die "the local backend is not built yet"
