#!/usr/bin/env bash
# Fails when operating-system headers or calls appear outside the places allowed to use them:
# platform/ (one file per system), and the programs around the product that are POSIX by nature
# (tools/, tests/, bench/, the demo's stand-in main program). A line may opt out with a comment
# "os-call-ok: <reason>".
set -euo pipefail
cd "$(dirname "$0")/.."

pattern='#include <(unistd\.h|fcntl\.h|sys/[a-z_/]+\.h|spawn\.h|dlfcn\.h|glib\.h|glib/[a-z_]+\.h|windows\.h)>|\bgetenv\s*\(|\bposix_spawnp?\s*\(|\bfork\s*\(|\bexecv[pe]*\s*\(|\bdlopen\s*\('
found=$(git ls-files -- '*.cpp' '*.h' '*.cc' '*.c' \
          ':!platform/' ':!tools/' ':!tests/' ':!bench/' ':!demo/' |
        xargs -r grep -nE "$pattern" | grep -v 'os-call-ok:' || true)
if [ -n "$found" ]; then
  echo "OS headers or calls outside platform/ (move them behind a platform function):"
  echo "$found"
  exit 1
fi
echo "No OS headers or calls outside platform/."
