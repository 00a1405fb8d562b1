#!/usr/bin/env bash
# Prints the native tree's own C++ sources and headers, one path a line, sorted: the one list
# that formatting and lint checks go over.
set -euo pipefail
native=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
find "$native" -name node_modules -prune -o -type f \( -name '*.cpp' -o -name '*.hpp' \) -print |
  sort
