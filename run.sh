#!/usr/bin/env bash
# Sets up the machine, builds the release binary into build/ and runs it with the given arguments
# from the caller's directory. Build output goes to build/build.log and is shown only on failure.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/setup.sh"
mkdir -p "$root/build"
log="$root/build/build.log"
if ! {
  { [[ -f "$root/build/CMakeCache.txt" ]] || cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release; } &&
    cmake --build "$root/build" --target velkor -j"$(nproc)"
} >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
exec "$root/build/velkor" "$@"
