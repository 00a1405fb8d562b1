#!/usr/bin/env bash
# ./quorvin run [--web]: the local backend and the desktop program (or the web page).
set -euo pipefail
. "$QUORVIN_ROOT/tools/lib/common.sh"
ensure_packages
prog=$("$QUORVIN_ROOT/tools/build.sh" | tail -1)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'TXT'
quorvin: no display found. To run headless:
  xvfb-run -a -s "-screen 0 1920x1080x24" ./quorvin run
or start the front end as a web page with ./quorvin run --web
TXT
  exit 1
fi
exec "$prog"
