#!/usr/bin/env bash
# search_files against ripgrep on two trees of at least 20,000 files, on 1, 2 and all CPUs:
#   - bench/make_tree.py's synthetic tree (20,000 files, about 300 MB),
#   - a real C source tree: the machine's /usr/include copied as often as it takes to reach
#     20,000 files (made here in a temporary directory, removed at the end).
# Three patterns each: a literal word, a case-insensitive alternation written in the other case,
# and a regular expression. search_files always ignores case, so rg runs with -i; it also searches
# hidden and ignored files (-uu) as search_files does, and writes to a file (rg stops at the first
# match of each file when it writes to /dev/null). One CPU is `taskset -c 0` with `rg -j1`, two
# `taskset -c 0,1` with `rg -j2`, all is the whole machine with rg's default.
#
# Each case runs ROUNDS times (default 5), rg and search_files back to back; printed are the
# medians with min and max, the ratio (search_files / rg; at most 1.0 is the goal) and the load
# average at that moment. Before timing, each case checks that the threaded result is byte for
# byte the one-thread result. Figures are printed, never asserted.
#
# Usage: bench/search_bench.sh [files=20000]   (fewer files for a quick check of the script)
# BENCH_TREES=<dir> keeps the trees there for later runs. VELKOR_BENCH_BUILD=<dir> takes the driver
# from that configured build instead of build-bench/. Without rg (VELKOR_BENCH_NO_INSTALL=1 skips
# installing it) only search_files is timed and the rg columns read "-".
set -euo pipefail

FILES=${1:-20000}
ROUNDS=${ROUNDS:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VELKOR_BENCH_BUILD:-$ROOT/build-bench}
export LC_ALL=C.UTF-8

. "$ROOT/bench/reference_tools.sh"

if [ -n "${BENCH_TREES:-}" ]; then
  TREES=$BENCH_TREES
  mkdir -p "$TREES"
else
  TREES=$(mktemp -d /tmp/velkor-search-bench-XXXXXX)
  trap 'rm -rf "$TREES"' EXIT
fi

echo "building tools_driver ..." >&2
[ -n "${VELKOR_BENCH_BUILD:-}" ] ||
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELKOR_BENCH=ON -DVELKOR_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target tools_driver -j2 >/dev/null

if [ ! -d "$TREES/synthetic/pkg00" ]; then
  echo "making the synthetic tree ..." >&2
  python3 "$ROOT/bench/make_tree.py" "$TREES/synthetic" "$FILES" $((FILES * 300 / 20000 + 1))
fi
if [ ! -d "$TREES/include/copy1" ]; then
  echo "copying /usr/include until there are $FILES files ..." >&2
  mkdir -p "$TREES/include"
  if [ "$FILES" -ge 20000 ]; then
    n=0
    while [ "$(find "$TREES/include" -type f | wc -l)" -lt "$FILES" ]; do
      n=$((n + 1))
      cp -r /usr/include "$TREES/include/copy$n"
    done
  else  # a quick run: the first files of one copy
    mkdir -p "$TREES/include/copy1"
    find /usr/include -type f -name '*.h' | sort | sed -n "1,${FILES}p" |
      while read -r f; do cp "$f" "$TREES/include/copy1/$(echo "${f#/usr/include/}" | tr / _)"; done
  fi
fi

python3 - "$BUILD/bench/tools_driver" "$TREES" "$ROUNDS" <<'PY'
import json, os, shutil, statistics, subprocess, sys, time

driver, trees, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
out_file = os.path.join(trees, "rg.out")
ncpu = len(os.sched_getaffinity(0))
has_rg = shutil.which("rg") is not None
cores = [("1 CPU", "0", ["-j1"]), ("2 CPUs", "0,1", ["-j2"]), (f"all {ncpu}", None, [])]
if ncpu < 2:
    cores = [cores[0]]

def load():
    return open("/proc/loadavg").read().split()[0]

def wall(argv, stdout):
    t = time.perf_counter()
    subprocess.run(argv, stdout=stdout, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - t

def pinned(cpus, argv):
    return (["taskset", "-c", cpus] if cpus else []) + argv

def ours_data(tree, pattern, tool):
    args = json.dumps({"pattern": pattern, "context": 0})
    out = subprocess.run([driver, tool, tree, args, "--data"], capture_output=True).stdout
    return out.split(b"\n", 1)[1]

cases = {
    "synthetic": [("literal", "velkor_needle", True), ("caseless", "ALPHA_12|GAMMA_77|NEEDLE_42", False),
                  ("regex", r"return [a-z]+\.count", False)],
    "include": [("literal", "copyright", True), ("caseless", "MALLOC|CALLOC|REALLOC", False),
                ("regex", r"\bstruct\s+\w+_ops\b", False)],
}
print(f"search_files / rg, medians of {rounds} (min-max) in seconds; machine of {os.cpu_count()} "
      f"CPUs, {ncpu} usable", flush=True)
print(f"{'tree':10s} {'pattern':10s} {'CPUs':7s} {'search_files':>22s} {'rg':>22s} {'ratio':>6s} load")
for tree_name, patterns in cases.items():
    tree = os.path.join(trees, tree_name)
    files = sum(len(f) for _, _, f in os.walk(tree))
    for kind, pattern, literal in patterns:
        threaded = ours_data(tree, pattern, "search_files")
        if threaded != ours_data(tree, pattern, "search_files_one_thread"):
            print(f"{tree_name}: threaded result differs from the one-thread result for {pattern}")
            sys.exit(1)
        for label, cpus, jobs in cores:
            ours = pinned(cpus, [driver, "search_files", tree, json.dumps({"pattern": pattern, "context": 0})])
            ref = pinned(cpus, ["rg"] + jobs + ["-n", "-i", "-uu"] + (["-F"] if literal else []) +
                         ["-e", pattern, tree])
            if has_rg:
                with open(out_file, "wb") as f:
                    wall(ref, f)
            wall(ours, subprocess.DEVNULL)
            a, b, loads = [], [], []
            for _ in range(rounds):
                loads.append(float(load()))
                if has_rg:
                    with open(out_file, "wb") as f:
                        b.append(wall(ref, f))
                a.append(wall(ours, subprocess.DEVNULL))
            ma = statistics.median(a)
            ref_cells = "%22s %6s" % ("-", "-")
            if has_rg:
                mb = statistics.median(b)
                ref_cells = f"{mb:6.3f} ({min(b):.3f}-{max(b):.3f}) {ma / mb:6.2f}"
            print(f"{tree_name:10s} {kind:10s} {label:7s} {ma:6.3f} ({min(a):.3f}-{max(a):.3f}) "
                  f"{ref_cells} {statistics.median(loads):.1f}", flush=True)
    print(f"  ({tree_name}: {files} files)")
if os.path.exists(out_file):
    os.unlink(out_file)
PY
