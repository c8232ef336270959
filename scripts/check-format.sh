#!/usr/bin/env bash
# Fails when a tracked C++ file drifts from .clang-format. `scripts/check-format.sh --fix` mends.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp')
((${#files[@]})) || exit 0
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
