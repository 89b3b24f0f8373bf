#!/usr/bin/env bash
# Fails when a C or C++ file of the project differs from the pinned .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -- '*.cpp' '*.h' '*.cc' '*.c' | xargs -r clang-format --dry-run --Werror
echo "Every source file matches .clang-format."
