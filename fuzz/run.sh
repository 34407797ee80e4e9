#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) into build-fuzz/ and runs each
# on its seed corpus for a time, a number of executions or both (whichever comes first), then
# prints one line per target: executions, seconds, executions per second and findings. Exits 1
# when anything was found.
#
#   fuzz/run.sh [-t SECONDS] [-n RUNS] [-j JOBS] [--merge] [TARGET...]     (default: -t 10 -j 1)
#
# Without targets every one runs; -j runs that many at a time (a line is printed as each one
# ends). New inputs go to build-fuzz/corpus/<target> (the seeds in fuzz/corpus/ are only read);
# crashing inputs to build-fuzz/findings/<target>/.
# --merge folds the inputs found so far into fuzz/corpus/<target>, keeping only those that add
# coverage (run it after a long run to grow the seeds).
set -euo pipefail
cd "$(dirname "$0")/.."

ALL=(stream hermes markdown highlight home_files autosave instructions glob regex_literal text
     resolve shell_split hooks mcp_wire sandbox_blocked)
seconds="" runs="" jobs=1 merge=0 targets=()
while (($#)); do
  case $1 in
    -t) seconds=$2; shift 2 ;;
    -n) runs=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
((${#targets[@]})) || targets=("${ALL[@]}")
[[ -z $seconds && -z $runs ]] && seconds=10
if [[ ! $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "run.sh: -j wants a number of targets to run at a time" >&2
  exit 2
fi

cxx=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z $cxx ]]; then
  echo "run.sh: clang++ is needed (Debian: clang-14 libclang-rt-14-dev)" >&2
  exit 2
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DVELKOR_FUZZ=ON -DVELKOR_TESTS=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

# Runs one target and leaves its report in $build/$t.summary: the figures line, then (after a
# finding) the first lines of the report.
run_target() {
  local t=$1 work=$build/corpus/$1 findings=$build/findings/$1 log=$build/$1.log
  local limit=() start secs execs rate n status=0
  mkdir -p "$work" "$findings"
  [[ -n $seconds ]] && limit+=(-max_total_time="$seconds")
  [[ -n $runs ]] && limit+=(-runs="$runs")
  start=$(date +%s)
  touch "$findings/.start"
  "$build/fuzz/fuzz_$t" "$work" "fuzz/corpus/$t" "${limit[@]}" \
    -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 \
    >"$log" 2>&1 || status=$?
  secs=$(($(date +%s) - start))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  n=$(find "$findings" -type f -newer "$findings/.start" | wc -l)
  if ((status != 0 && n == 0)); then n="exit $status"; fi
  {
    printf '%-14s %12s %8s %10s  %s\n' "$t" "${execs:-?}" "$secs" "${rate:-?}" "$n"
    if [[ $n != 0 ]]; then
      grep -m3 -E 'ERROR|FUZZ CHECK|SUMMARY|detail' "$log" | sed 's/^/    /' || true
      echo "    log: $log; inputs: $findings/"
    fi
  } >"$build/$t.summary"
  if ((merge)); then
    "$build/fuzz/fuzz_$t" -merge=1 "fuzz/corpus/$t" "$work" >"$build/$t.merge.log" 2>&1
  fi
}

# Prints the report of a finished target; a second line in it means something was found.
report() {
  cat "$build/$1.summary"
  (($(wc -l <"$build/$1.summary") > 1)) && found=1
  return 0
}

# Waits for any running target to end and prints its report.
reap_one() {
  local done_pid
  wait -n -p done_pid || true
  report "${running[$done_pid]}"
  unset "running[$done_pid]"
}

found=0
printf '%-14s %12s %8s %10s  %s\n' target executions seconds exec/s findings
declare -A running=()
for t in "${targets[@]}"; do
  while ((${#running[@]} >= jobs)); do reap_one; done
  run_target "$t" &
  running[$!]=$t
done
while ((${#running[@]})); do reap_one; done
exit $found
