#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format 14 makes of it with the project's
# .clang-format, and shows the difference. `scripts/check-format.sh --fix` rewrites the files.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format-14 >/dev/null 2>&1 || scripts/install-deps.sh clang-format-14

mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format-14 -i "${files[@]}"
  exit 0
fi

status=0
for file in "${files[@]}"; do
  if ! clang-format-14 "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" -; then
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "clang-format: the files above differ; run scripts/check-format.sh --fix" >&2
fi
exit "$status"
