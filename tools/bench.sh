#!/usr/bin/env bash
# Runs the benchmarks of tools/bench/ (all, or the named ones) and prints their figures.
set -euo pipefail
. "$QUORVIN_ROOT/tools/lib/common.sh"
ensure_packages
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(native backend web media)
for n in "${names[@]}"; do
  f="$QUORVIN_ROOT/tools/bench/$n.sh"
  [ -x "$f" ] || die "no benchmark '$n' yet (see tools/bench/)"
  "$f"
done
