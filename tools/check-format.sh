#!/usr/bin/env bash
# Checks that every C++ file under src/, tests/, bench/ and fuzz/ is as clang-format (with the
# repository's .clang-format) would write it; names the files that are not and fails.
# With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

# Installed test peers (tests/mcp/*/node_modules) bring C++ headers of their own: not ours.
mapfile -t files < <(find src tests bench fuzz -name node_modules -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print | LC_ALL=C sort)

if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi

bad=()
# One process for all files; only when it complains are they looked at one by one for the list.
if ! clang-format --dry-run --Werror "${files[@]}" >/dev/null 2>&1; then
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
fi
if ((${#bad[@]})); then
  echo "check-format: not formatted with clang-format:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "check-format: run tools/check-format.sh --fix" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
