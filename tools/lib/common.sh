# Shared helpers for the ./quorvin scripts. Source it; it defines functions and sets nothing else.
# shellcheck shell=bash

QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export QUORVIN_ROOT

log() { printf 'quorvin: %s\n' "$*" >&2; }
die() { printf 'quorvin: %s\n' "$*" >&2; exit 1; }

# Installs missing Debian packages (once per run of ./quorvin).
ensure_packages() {
  [ -n "${QUORVIN_PACKAGES_OK:-}" ] && return 0
  "$QUORVIN_ROOT/tools/setup/install-packages.sh"
  export QUORVIN_PACKAGES_OK=1
}

# npm ci in a folder when its node_modules is missing or older than its lock file.
ensure_npm() {
  local dir=$1
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    log "npm ci in ${dir#"$QUORVIN_ROOT"/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

# A free TCP port on loopback.
free_port() {
  python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

# Runs a command with a bounded time; its exit code is the command's (124 on time-out).
bounded() { local secs=$1; shift; timeout --kill-after=10 "$secs" "$@"; }
