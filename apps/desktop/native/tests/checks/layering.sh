#!/usr/bin/env bash
# The shell is the lower layer: no file under shell/ may use a header of src/, and no CMakeLists
# below the native tree's top reaches outside its own folder.
# Usage: layering.sh NATIVE_SOURCE_DIR BUILD_DIR (a built Ninja tree of NATIVE_SOURCE_DIR)
set -euo pipefail
native=$(cd "$1" && pwd)
build=$2
status=0

# What the compiler really read, as Ninja recorded it: a block per object, its source first.
violations=$(ninja -C "$build" -t deps | awk -v shell="$native/shell/" -v src="$native/src/" '
  /^[^ ]/ { source = ""; next }
  /^    / {
    path = $1
    if (source == "") { source = path; next }
    if (index(source, shell) == 1 && index(path, src) == 1) print source " uses " path
  }')
if [ -n "$violations" ]; then
  echo "layering: files of the shell use headers of the program:" >&2
  echo "$violations" | sort -u >&2
  status=1
fi

# The same by the text of every include, for headers no object of this build happens to read.
mapfile -t roots < <(find "$native/src" -type d \( -name include -o -path "$native/src/lib" \))
while IFS=: read -r file line name; do
  for root in "${roots[@]}"; do
    if [ -f "$root/$name" ]; then
      echo "layering: ${file#"$native"/}:$line includes $name of ${root#"$native"/}" >&2
      status=1
    fi
  done
done < <(grep -rnoE '^\s*#\s*include\s*["<][^">]+[">]' "$native/shell" |
  sed -E 's/^([^:]+):([0-9]+):.*["<]([^">]+)[">]$/\1:\2:\3/')

# A build file may name only what lies in its own folder; the top-level one assembles them.
while IFS= read -r file; do
  [ "$file" = "$native/CMakeLists.txt" ] && continue
  if grep -nE '\.\./|\$\{_native\}' "$file" | grep -vE '^[0-9]+:\s*#|CMAKE_MODULE_PATH|QUORVIN_WEB_DIST' >&2; then
    echo "layering: ${file#"$native"/} reaches outside its folder (lines above)" >&2
    status=1
  fi
done < <(find "$native" -name CMakeLists.txt -not -path '*/node_modules/*')
exit $status
