#!/usr/bin/env bash
# ./quorvin backend [--env FILE] [--dir DIR]: PostgreSQL, localbase and mediaroom, until
# interrupted. Writes SUPABASE_URL, SUPABASE_ANON_KEY, SUPABASE_SERVICE_ROLE_KEY,
# QUORVIN_INVITE_CODE, MAIL_DIR and LIVEKIT_URL as KEY=VALUE lines to FILE (and to standard output).
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/mediaroom.sh"

env_file="" dir="$QUORVIN_ROOT/.local/backend"
while [ $# -gt 0 ]; do
  case "$1" in
    --env) env_file=${2:?--env needs a file}; shift 2 ;;
    --dir) dir=${2:?--dir needs a folder}; shift 2 ;;
    *) die "usage: ./quorvin backend [--env FILE] [--dir DIR]" ;;
  esac
done

ensure_packages
trap 'mediaroom_stop "$dir"; backend_stop "$dir"' EXIT
trap 'exit 0' INT TERM HUP
mediaroom_build
mediaroom_prepare "$dir" # before localbase: its token function signs with the same key pair
backend_start "$dir"
mediaroom_start "$dir"
if [ -n "$env_file" ]; then
  { backend_env_lines && mediaroom_env_lines; } >"$env_file.tmp" && mv "$env_file.tmp" "$env_file"
fi
backend_env_lines
mediaroom_env_lines
log "mediaroom: $LIVEKIT_URL"
log "backend: $SUPABASE_URL (sign-in mails in $MAIL_DIR); Ctrl-C stops it"
while kill -0 "$(cat "$dir/localbase.pid")" 2>/dev/null; do sleep 1; done
die "backend: localbase stopped (see $dir/localbase.log)"
