#!/usr/bin/env bash
# Builds everything in dependency order; the last line printed is the desktop program's path.
set -euo pipefail
. "$QUORVIN_ROOT/tools/lib/common.sh"
ensure_packages
for step in web localbase native; do
  [ -x "$QUORVIN_ROOT/tools/build/$step.sh" ] || continue
  if [ "$step" = native ]; then
    "$QUORVIN_ROOT/tools/build/$step.sh"
  else
    "$QUORVIN_ROOT/tools/build/$step.sh" >&2
  fi
done
