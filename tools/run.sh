#!/usr/bin/env bash
# ./quorvin run [--web]: the local backend and the desktop program, or with --web the built front
# end served on loopback for a browser.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export QUORVIN_ROOT
. "$QUORVIN_ROOT/tools/lib/common.sh"
ensure_packages

web=0
case "${1:-}" in
  "") ;;
  --web) web=1 ;;
  *) die "usage: ./quorvin run [--web]" ;;
esac

if [ "$web" -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'TXT'
quorvin: no display found. To run the desktop program headless:
  xvfb-run -a -s "-screen 0 1920x1080x24" ./quorvin run
(the window then lives on that virtual screen; take screenshots with `import -window root x.png`),
or serve the front end to a browser with ./quorvin run --web
TXT
  exit 1
fi

# The local backend first: the front end is built with its address and anonymous key.
# QUORVIN_RUN_DATA and QUORVIN_RUN_DIST move the data and the built page elsewhere (the first-run
# suite keeps a developer's own data out of its way).
data=${QUORVIN_RUN_DATA:-$QUORVIN_ROOT/.local/backend}
dist=${QUORVIN_RUN_DIST:-$QUORVIN_ROOT/apps/desktop/dist}
env_file="$data/backend.env"
backend=0
if [ -f "$QUORVIN_ROOT/tools/lib/backend.sh" ]; then
  . "$QUORVIN_ROOT/tools/lib/backend.sh"
  . "$QUORVIN_ROOT/tools/lib/mediaroom.sh"
  export LOCALBASE_PORT=${LOCALBASE_PORT:-54400}
  # Links without an allowed target land where the page is served.
  export LOCALBASE_SITE_URL=${LOCALBASE_SITE_URL:-http://127.0.0.1:${QUORVIN_WEB_PORT:-1420}}
  # and the page's own sign-in callback is an allowed target on whatever port it is served.
  export LOCALBASE_REDIRECT_ALLOW=${LOCALBASE_REDIRECT_ALLOW:-http://127.0.0.1:${QUORVIN_WEB_PORT:-1420}/*}
  mediaroom_build
  mediaroom_prepare "$data" # before localbase: its token function signs with the same key pair
  backend_start "$data"
  backend=1
  trap 'mediaroom_stop "$data"; backend_stop "$data"' EXIT
  mediaroom_start "$data"
  { backend_env_lines && mediaroom_env_lines; } >"$env_file"
  log "mediaroom: $LIVEKIT_URL"
  log "backend: $SUPABASE_URL (sign-in mails in $MAIL_DIR; each sign-in code is also shown here)"
  [ -n "${QUORVIN_INVITE_CODE:-}" ] && log "backend: invite code $QUORVIN_INVITE_CODE"
  backend_admin_hint
else
  log "no local backend in this tree yet; the page will not reach one"
fi

web_args=(--out "$dist")
[ "$backend" -eq 1 ] && web_args+=(--env "$env_file")
"$QUORVIN_ROOT/tools/build/web.sh" "${web_args[@]}" >&2
if [ "$backend" -eq 1 ]; then
  log "sign-in mails: $SUPABASE_URL/_dev/mail, database: $SUPABASE_URL/_dev/database"
fi

if [ "$web" -eq 1 ]; then
  port=${QUORVIN_WEB_PORT:-1420}
  log "front end: http://127.0.0.1:$port/ (Ctrl+C ends it)"
  cd "$QUORVIN_ROOT/apps/desktop"
  npx --no-install vite preview --host 127.0.0.1 --port "$port" --strictPort --outDir "$dist"
  exit 0
fi

[ -x "${QUORVIN_NATIVE_BUILD:-$QUORVIN_ROOT/build/native}/quorvin" ] ||
  log "building the desktop program for the first time ($(build_jobs) jobs at a time; the counter tells how far it is)"
prog=$(QUORVIN_WEB_DIST="$dist" QUORVIN_NATIVE_TARGETS=quorvin "$QUORVIN_ROOT/tools/build/native.sh" | tail -1)
. "$QUORVIN_ROOT/tools/lib/desktop-program.sh"
log "opening the desktop program"
desktop_program_open "$prog" "$(dirname "$data")/desktop.log"
