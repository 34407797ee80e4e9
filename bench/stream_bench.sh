#!/usr/bin/env bash
# bench/stream_bench (api_call and the whole program against curl on one loopback stream) on 1,
# 2 and all CPUs: `taskset -c 0`, `taskset -c 0,1`, then unpinned. Arguments go to stream_bench
# ([events=20000] [runs=5]). Figures are printed, never asserted. VELKOR_BENCH_BUILD=<dir> takes
# the programs from that configured build instead of build-bench/.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VELKOR_BENCH_BUILD:-$ROOT/build-bench}
echo "building stream_bench and velkor ..." >&2
[ -n "${VELKOR_BENCH_BUILD:-}" ] ||
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELKOR_BENCH=ON -DVELKOR_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target stream_bench velkor -j2 >/dev/null
CPUS=(0 0,1 all)
[ "$(nproc)" -ge 2 ] || CPUS=(0)
for cpus in "${CPUS[@]}"; do
  if [ "$cpus" = all ]; then
    "$BUILD/bench/stream_bench" "$@"
  else
    taskset -c "$cpus" "$BUILD/bench/stream_bench" "$@"
  fi
  echo
done
