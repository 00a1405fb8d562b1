#!/usr/bin/env bash
# Builds the front end into apps/desktop/dist (or --out DIR).
# Settings: VITE_* variables from the environment or apps/desktop/.env; --env FILE takes the
# KEY=VALUE lines that `./quorvin backend --env FILE` writes. Without either, the local backend's
# default data folder (.local/backend) supplies the anonymous key.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
app="$QUORVIN_ROOT/apps/desktop"
out="$app/dist"
while [ $# -gt 0 ]; do
  case "$1" in
    --env)
      env_file=${2:?--env needs a file}
      while IFS='=' read -r key value; do
        case "$key" in
          SUPABASE_URL) export VITE_SUPABASE_URL=$value ;;
          SUPABASE_ANON_KEY) export VITE_SUPABASE_ANON_KEY=$value ;;
          QUORVIN_INVITE_CODE) export VITE_INVITE_CODE=$value ;;
          WEB_PUSH_VAPID_PUBLIC_KEY) export VITE_WEB_PUSH_PUBLIC_KEY=$value ;;
          LIVEKIT_URL) export VITE_MEDIAROOM_URL=$value ;;
        esac
      done <"$env_file"
      shift 2
      ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    *) die "usage: tools/build/web.sh [--env FILE] [--out DIR]" ;;
  esac
done

secrets="$QUORVIN_ROOT/.local/backend/localbase/secrets.json"
if [ -z "${VITE_SUPABASE_ANON_KEY:-}" ] && [ -f "$secrets" ] && ! grep -qs '^VITE_SUPABASE_ANON_KEY=.' "$app/.env"; then
  VITE_SUPABASE_ANON_KEY=$(sed -n 's/^ *"anon_key": *"\([^"]*\)".*/\1/p' "$secrets")
  export VITE_SUPABASE_ANON_KEY
fi
export VITE_SUPABASE_URL=${VITE_SUPABASE_URL:-http://127.0.0.1:${LOCALBASE_PORT:-54400}}
# The address ./quorvin run --web prints: a sign-in link must land on the page's own origin.
export VITE_AUTH_REDIRECT_URL=${VITE_AUTH_REDIRECT_URL:-http://127.0.0.1:${QUORVIN_WEB_PORT:-1420}/auth/callback}
# The sign-in page's developer links: localbase's mail catcher and database pages.
export VITE_DEV_MAIL_URL=${VITE_DEV_MAIL_URL:-$VITE_SUPABASE_URL/_dev/mail}
export VITE_DEV_STUDIO_URL=${VITE_DEV_STUDIO_URL:-$VITE_SUPABASE_URL/_dev/database}
# The local stack's vault label; a deployment sets its own and keeps it for its vault files.
grep -qs '^VITE_VAULT_KEY_LABEL=.' "$app/.env" || export VITE_VAULT_KEY_LABEL=${VITE_VAULT_KEY_LABEL:-quorvin-vault-01:}
if [ -z "${VITE_SUPABASE_ANON_KEY:-}" ] && ! grep -qs '^VITE_SUPABASE_ANON_KEY=.' "$app/.env"; then
  log "warning: no anonymous key (start ./quorvin backend first, or pass --env FILE); the page will stop at load"
fi

ensure_npm "$app"
lock_folder "$out"
# Nothing to do when neither the sources, the packages nor the settings changed since the last
# good build into this folder.
stamp=$(stamp_file_for "$out" web)
fingerprint=$(inputs_fingerprint "$app" -- "$(env | grep '^VITE_' | LC_ALL=C sort)" "$out")
if [ -f "$out/index.html" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$fingerprint" ]; then
  log "front end unchanged since its last build: ${out#"$QUORVIN_ROOT"/}"
  exit 0
fi
rm -f "$stamp"
logs="$QUORVIN_ROOT/build/logs/$(basename "$stamp" .web)"
typecheck() { cd "$app" && npx --no-install tsc --noEmit -p .; }
bundle() { cd "$app" && npx --no-install vite build --outDir "$out" --emptyOutDir --logLevel warn; }
step_run web-typecheck "front end: type check (tsc)" 40 "$logs-typecheck.log" typecheck
step_run web-bundle "front end: bundling (vite)" 45 "$logs-bundle.log" bundle
mkdir -p "$(dirname "$stamp")"
printf '%s\n' "$fingerprint" >"$stamp"
log "front end built: ${out#"$QUORVIN_ROOT"/}"
