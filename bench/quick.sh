#!/usr/bin/env bash
# Runs every bench program and script once at a small size against an already built
# configuration (default build-test/, which ./test.sh has just built), so that a bench that no
# longer runs fails the test run. The figures are printed and never compared with the goals: the
# sizes are far too small and the test build is not a release build.
# Usage: bench/quick.sh [build-dir]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build-test}" && pwd)
BIN=$BUILD/bench
export LC_ALL=C.UTF-8
# The scripts take their drivers from this build, install nothing and measure once.
export VELKOR_BENCH_BUILD=$BUILD VELKOR_BENCH_NO_INSTALL=1 ROUNDS=1
ONCE=--benchmark_min_time=0.001  # Google Benchmark: one iteration of each case

# Each bench program with its small run; the drivers are run by the scripts that use them.
PROGRAMS=(
  "stream_bench 200 1"
  "session_bench 20"
  "render_bench $ONCE --benchmark_filter=/(5000|10000)$"
  "sessions_bench $ONCE"
  "snapshots_bench 3"
  "big_results_bench 2 20"
  "instructions_bench $ONCE"
  "rules_bench $ONCE"
  "hooks_bench 20"
  "completion_bench --files=2000 $ONCE"
  "mcp_call_bench 50"
  "sandbox_bench $ONCE"
)
DRIVERS=(tools_driver commands_driver read_file_driver)
SCRIPTS=(
  "tools_bench.sh 200 1"
  "search_bench.sh 200"
  "stream_bench.sh 200 1"
  "read_file_bench.sh 1"
  "startup.py --quick"
)

# A bench added without a small run here would go unchecked.
missing=0
for src in "$ROOT"/bench/*.cpp "$ROOT"/bench/*.sh "$ROOT"/bench/*.py; do
  name=$(basename "$src")
  # This script, the tree maker and the step the rg scripts source are no benches of their own.
  [[ $name == quick.sh || $name == make_tree.py || $name == reference_tools.sh ]] && continue
  listed=0
  for entry in "${PROGRAMS[@]}" "${DRIVERS[@]}" "${SCRIPTS[@]}"; do
    [[ ${entry%% *} == "${name%.cpp}" || ${entry%% *} == "$name" ]] && listed=1
  done
  if ((!listed)); then
    echo "bench/quick.sh: bench/$name has no small run listed" >&2
    missing=1
  fi
done
((!missing)) || exit 1

run() {  # label, command...
  local label=$1 start=$SECONDS
  shift
  echo "== $label"
  if ! "$@"; then
    echo "bench/quick.sh: $label failed" >&2
    exit 1
  fi
  echo "   ($((SECONDS - start)) s)"
}

for entry in "${PROGRAMS[@]}"; do
  read -ra argv <<<"$entry"
  run "$entry" "$BIN/${argv[0]}" "${argv[@]:1}"
done
for entry in "${SCRIPTS[@]}"; do
  read -ra argv <<<"$entry"
  case ${argv[0]} in
    *.py) run "$entry" env VELKOR_BIN="$BUILD/velkor" python3 "$ROOT/bench/${argv[0]}" "${argv[@]:1}" ;;
    *) run "$entry" "$ROOT/bench/${argv[0]}" "${argv[@]:1}" ;;
  esac
done
