#!/usr/bin/env bash
# bench/stream_bench (api_call and the whole program against curl on one loopback stream) on 1,
# 2 and all CPUs: `taskset -c 0`, `taskset -c 0,1`, then unpinned. Arguments go to stream_bench
# ([events=20000] [runs=5]). Figures are printed, never asserted.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-bench"
echo "building stream_bench and velkor (Release) ..." >&2
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELKOR_BENCH=ON -DVELKOR_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target stream_bench velkor -j2 >/dev/null
for cpus in 0 0,1 all; do
  if [ "$cpus" = all ]; then
    "$BUILD/bench/stream_bench" "$@"
  else
    taskset -c "$cpus" "$BUILD/bench/stream_bench" "$@"
  fi
  echo
done
