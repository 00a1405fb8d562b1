#!/usr/bin/env bash
# Runs the test suites of tools/test/ in name order (or the named ones) and sums them up.
set -uo pipefail
. "$QUORVIN_ROOT/tools/lib/common.sh"
ensure_packages || die "could not install the Debian packages"

suites=()
if [ $# -gt 0 ]; then
  for s in "$@"; do
    f=$(ls "$QUORVIN_ROOT"/tools/test/*"$s"*.sh 2>/dev/null | head -1)
    [ -n "$f" ] || die "no test suite named '$s' (see tools/test/)"
    suites+=("$f")
  done
else
  suites=("$QUORVIN_ROOT"/tools/test/*.sh)
fi

passed=0 failed=0 failed_names=()
for f in "${suites[@]}"; do
  name=$(basename "$f" .sh)
  log "suite $name"
  start=$SECONDS
  if bash "$f"; then
    passed=$((passed + 1)); log "suite $name passed ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1)); failed_names+=("$name"); log "suite $name FAILED ($((SECONDS - start)) s)"
  fi
done
[ $failed -eq 0 ] || log "failed suites: ${failed_names[*]}"
echo "suites: $passed passed, $failed failed"
[ $failed -eq 0 ]
