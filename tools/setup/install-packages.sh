#!/usr/bin/env bash
# Installs the Debian packages of apt-packages.txt that are missing. Idempotent; quiet when all are there.
# While another package installation holds apt's or dpkg's locks (an unattended upgrade, a second
# terminal), it says so and waits for them instead of failing with apt's lock message.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/apt-packages.txt")
# One query for all of them: a busy machine takes seconds per process.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# The lock files apt-get update and install take; QUORVIN_APT_LOCKS names others (tests).
read -r -a locks <<<"${QUORVIN_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}"
wait_limit=${QUORVIN_APT_WAIT_SECONDS:-1800}

# The process holding a lock on one of the files (from /proc/locks), or nothing.
lock_holder() {
  local f dev major minor inode id
  for f in "${locks[@]}"; do
    [ -e "$f" ] || continue
    # /proc/locks names a file as major:minor:inode, the device numbers in hex; a waiting lock's
    # line has an extra "->" field.
    read -r dev inode < <(stat -L -c '%d %i' "$f")
    major=$(((dev >> 8) & 0xfff)) minor=$(((dev & 0xff) | ((dev >> 12) & 0xfff00)))
    printf -v id '%02x:%02x:%s' "$major" "$minor" "$inode"
    awk -v id="$id" '$6 == id || $7 == id { print ($6 == id ? $5 : $6); exit }' /proc/locks | grep . && return 0
  done
  return 1
}

waited=0
while holder=$(lock_holder); do
  if [ "$waited" -eq 0 ]; then
    echo "quorvin: another package installation is running ($(ps -o comm= -p "$holder" 2>/dev/null || true), process $holder); waiting for it to finish before installing ${missing[*]}" >&2
  elif [ $((waited % 15)) -eq 0 ]; then
    echo "quorvin: still waiting for the other package installation ($waited s so far)" >&2
  fi
  if [ "$waited" -ge "$wait_limit" ]; then
    echo "quorvin: the other package installation still runs after $waited s; run ./quorvin again once it is done" >&2
    exit 1
  fi
  sleep 1
  waited=$((waited + 1))
done

echo "quorvin: installing ${#missing[@]} Debian packages: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another installation may start between the check and apt's own lock: apt then waits too.
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
