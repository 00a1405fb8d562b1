#!/usr/bin/env bash
# The composer's emoji picker, polls with several answers, link previews, forwarding, group
# information and the profile card between browser installations in Debian's Chromium, against
# the built page on loopback and a throw-away local backend.
set -euo pipefail
QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
. "$QUORVIN_ROOT/tools/lib/common.sh"
. "$QUORVIN_ROOT/tools/lib/backend.sh"
. "$QUORVIN_ROOT/tools/lib/web-page.sh"

app="$QUORVIN_ROOT/apps/desktop"
out="$QUORVIN_ROOT/build/web-rich-tools"
# The page a link preview is made of is served on loopback by the test itself; the preview
# function fetches only public addresses unless told otherwise.
preview_port=$(free_port)
export OG_PREVIEW_ALLOW_HOSTS="127.0.0.1:$preview_port"
browser_suite_start 59-web-rich-tools "$out"

E2E_BASE_URL="http://127.0.0.1:$web_port" E2E_PREVIEW_PORT=$preview_port E2E_ARTIFACTS="$out/artifacts" \
  bounded 1800 node "$app/e2e/runRichTools.mjs"
log "screenshots of failures in build/web-rich-tools/artifacts"
