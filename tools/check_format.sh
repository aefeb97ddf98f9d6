#!/usr/bin/env bash
# Checks that the C++ of src/, standin/, tests/cpp/, fuzz/ and bench/ follows .clang-format: names
# every place that differs and fails when any does. `--fix` rewrites the files in place instead.
# Runs inside the root (./dev run "tools/check_format.sh"); tests/python/test_format.py calls it, so
# ./dev test and CI run it.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "") mode=(--dry-run --Werror) ;;
  --fix) mode=(-i) ;;
  *) echo "usage: tools/check_format.sh [--fix]" >&2; exit 2 ;;
esac
command -v clang-format >/dev/null || { echo "check_format: clang-format is not installed" >&2; exit 2; }
mapfile -t files < <(find src standin tests/cpp fuzz bench -type f \( -name '*.cc' -o -name '*.h' \) | LC_ALL=C sort)
[ "${#files[@]}" -gt 0 ] || { echo "check_format: no C++ files found" >&2; exit 2; }
if [ "${mode[0]}" = -i ]; then
  clang-format -i --style=file "${files[@]}"
  echo "check_format: formatted ${#files[@]} files"
elif clang-format "${mode[@]}" --style=file "${files[@]}"; then
  echo "check_format: ${#files[@]} files follow .clang-format"
else
  echo "check_format: the places above differ from .clang-format; tools/check_format.sh --fix rewrites them" >&2
  exit 1
fi
