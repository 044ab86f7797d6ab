#!/usr/bin/env bash
# Fails when a tracked C++ file differs from .clang-format's layout, or when
# a project header is included other than by its path from the top folder
# ("pitch/PitchShifter.h", never "PitchShifter.h").
# `scripts/check-format.sh --fix` rewrites the layout instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
status=0
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "format: run scripts/check-format.sh --fix" >&2
  status=1
fi
if grep -n '^#include "[^/"]*"' "${files[@]}"; then
  echo "format: include project headers by their path from the top folder" >&2
  status=1
fi
exit $status
