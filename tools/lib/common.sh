# Shared helpers for the ./quorvin scripts. Source it; it defines functions and sets nothing else
# but the tree's root and the compiler cache.
# shellcheck shell=bash

QUORVIN_ROOT=${QUORVIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export QUORVIN_ROOT

# Native trees are built in several folders (one per suite that embeds its own front end); the
# compiler cache makes the second and later builds of the same sources cheap. CMake reads the
# launcher variables when a build folder is first configured.
if command -v ccache >/dev/null 2>&1 && [ -z "${QUORVIN_NO_CCACHE:-}" ]; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$QUORVIN_ROOT CCACHE_NOHASHDIR=1
fi

# Parallel jobs of a native build: QUORVIN_BUILD_JOBS on a shared machine, else every core.
build_jobs() { printf '%s' "${QUORVIN_BUILD_JOBS:-$(nproc)}"; }

log() { printf 'quorvin: %s\n' "$*" >&2; }
die() { printf 'quorvin: %s\n' "$*" >&2; exit 1; }

# Installs missing Debian packages (once per run of ./quorvin).
ensure_packages() {
  [ -n "${QUORVIN_PACKAGES_OK:-}" ] && return 0
  "$QUORVIN_ROOT/tools/setup/install-packages.sh"
  export QUORVIN_PACKAGES_OK=1
}

# Runs a command while holding an exclusive lock on FILE, so that test suites running side by side
# never build or install into one folder at the same time: with_lock FILE COMMAND...
with_lock() {
  local file=$1; shift
  mkdir -p "$(dirname "$file")"
  (_flock_saying 9 "$file" && "$@") 9>"$file"
}

# Takes the lock on file descriptor $1 (of the lock file $2), saying so when another holds it.
_flock_saying() {
  flock -n "$1" && return 0
  log "waiting: another ./quorvin holds ${2#"$QUORVIN_ROOT"/} (the same build or install)"
  flock "$1"
}

# The lock file of a folder of this tree, under build/locks.
lock_file_for() {
  local rel=${1#"$QUORVIN_ROOT"/}
  printf '%s/build/locks/%s.lock' "$QUORVIN_ROOT" "$(printf '%s' "$rel" | tr '/' '_')"
}

# Holds an exclusive lock on a folder until the calling script ends (fd 9).
lock_folder() {
  local file
  file=$(lock_file_for "$1")
  mkdir -p "$(dirname "$file")"
  exec 9>"$file"
  _flock_saying 9 "$file"
}

# Runs a command holding the test lock of a build folder. Suites test one native build folder side
# by side, and the first ctest after a build writes the folder's test lists: two writing them at
# once, or one while a build regenerates the lists' includes, leave lists that include themselves.
# So tests share the folder's build lock (a build waits for them, and they for it) and take turns
# on its test lock.
with_test_lock() {
  local dir=$1 build
  shift
  build=$(lock_file_for "$dir")
  mkdir -p "$(dirname "$build")"
  (flock -s 8 && with_lock "$build.ctest" "$@") 8>"$build"
}

_npm_ci_in() { cd "$1" && npm ci --no-audit --no-fund --loglevel=error; }

_ensure_npm_locked() {
  local dir=$1 rel=${1#"$QUORVIN_ROOT"/} name
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    name=npm-ci-$(printf '%s' "$rel" | tr '/' '_')
    step_run "$name" "installing the packages of $rel (npm ci)" 60 "$QUORVIN_ROOT/build/logs/$name.log" \
      _npm_ci_in "$dir"
  fi
}

# A fingerprint of what a build reads: the files under the given paths by name, size and change
# time (installed packages, build outputs and tests apart), and the settings given after "--".
# A build whose fingerprint is the one of its last good build has nothing to do.
inputs_fingerprint() {
  local paths=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do paths+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  {
    find "${paths[@]}" \( -name node_modules -o -name dist -o -name build -o -name .vite -o -name e2e \
      -o -name native -o -name bench -o -name test-results \) -prune -o -type f -printf '%p %s %T@\n' |
      LC_ALL=C sort
    printf '%s\n' "$@"
  } | sha256sum | cut -d' ' -f1
}

# Where the fingerprint of a build into a folder is kept: stamp_file_for FOLDER KIND.
stamp_file_for() {
  local rel=${1#"$QUORVIN_ROOT"/}
  printf '%s/build/stamps/%s.%s' "$QUORVIN_ROOT" "$(printf '%s' "$rel" | tr '/' '_')" "$2"
}

# npm ci in a folder when its node_modules is missing or older than its lock file.
ensure_npm() {
  local dir=$1
  with_lock "$(lock_file_for "$dir/node_modules")" _ensure_npm_locked "$dir"
}

# A free TCP port on loopback.
# A free loopback port below the kernel's range for outgoing connections, which the browsers and
# clients of the suites run through quickly: a port from there can be taken by one of them before
# the server that was to listen on it starts.
free_port() {
  python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 12000))
import random, socket
low = 32768
try:
    low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
except (OSError, ValueError, IndexError):
    pass
for _ in range(200):
    port = random.randrange(20000, max(20001, min(low, 32768)))
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
else:
    s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

# Runs a command with a bounded time; its exit code is the command's (124 on time-out).
# Runs a command for at most SECS seconds; one that runs past it is stopped and says so, since what
# it prints itself then reads like a fault of its own (a browser "closed" under a running test).
bounded() {
  local secs=$1 rc=0
  shift
  timeout --kill-after=10 "$secs" "$@" || rc=$?
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "quorvin: '$1' ran past its bound of $secs s and was stopped" >&2
  fi
  return "$rc"
}

. "$QUORVIN_ROOT/tools/lib/progress.sh"
