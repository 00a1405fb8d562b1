#!/usr/bin/env bash
# ./quorvin backend [--env FILE] [--dir DIR]: only PostgreSQL and localbase, until interrupted.
# Writes SUPABASE_URL, SUPABASE_ANON_KEY, SUPABASE_SERVICE_ROLE_KEY, QUORVIN_INVITE_CODE and
# MAIL_DIR as KEY=VALUE lines to FILE (and to standard output).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/backend.sh"

env_file="" dir="$QUORVIN_ROOT/.local/backend"
while [ $# -gt 0 ]; do
  case "$1" in
    --env) env_file=${2:?--env needs a file}; shift 2 ;;
    --dir) dir=${2:?--dir needs a folder}; shift 2 ;;
    *) die "usage: ./quorvin backend [--env FILE] [--dir DIR]" ;;
  esac
done

ensure_packages
trap 'backend_stop "$dir"' EXIT
trap 'exit 0' INT TERM HUP
backend_start "$dir"
if [ -n "$env_file" ]; then
  backend_env_lines >"$env_file.tmp" && mv "$env_file.tmp" "$env_file"
fi
backend_env_lines
log "backend: $SUPABASE_URL (sign-in mails in $MAIL_DIR); Ctrl-C stops it"
while kill -0 "$(cat "$dir/localbase.pid")" 2>/dev/null; do sleep 1; done
die "backend: localbase stopped (see $dir/localbase.log)"
