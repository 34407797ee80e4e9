#!/usr/bin/env bash
# Times search_files, list_files (recursive) and find_files on a synthetic source tree of about
# 20,000 files (about 300 MB) against ripgrep (rg -n -i, its default threads), grep -rn -i and
# find | sort on the same tree, and prints each ratio (tool time / reference time; below 1 means
# the tool is faster). Each case runs ROUNDS times (default 5), the reference and the tool back to
# back, and the medians are compared, so a machine shared with other work skews both alike.
#
# ripgrep comes from Debian's ripgrep package, installed here when missing (skipped with
# VELKOR_BENCH_NO_INSTALL=1, and then the rg columns read "-").
#
# Usage: bench/tools_bench.sh [files] [approx-MB]
# BENCH_TREE=<dir> reuses (or makes and keeps) the tree there instead of a temporary one.
# VELKOR_BENCH_BUILD=<dir> takes the drivers from that configured build instead of build-bench/.
set -euo pipefail

FILES=${1:-20000}
MEGABYTES=${2:-300}
ROUNDS=${ROUNDS:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VELKOR_BENCH_BUILD:-$ROOT/build-bench}
export LC_ALL=C.UTF-8

. "$ROOT/bench/reference_tools.sh"

if [ -n "${BENCH_TREE:-}" ]; then
  TREE=$BENCH_TREE
else
  TREE=$(mktemp -d /tmp/velkor-bench-XXXXXX)
  trap 'rm -rf "$TREE"' EXIT
fi

echo "building the drivers (Release) ..." >&2
[ -n "${VELKOR_BENCH_BUILD:-}" ] ||
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELKOR_BENCH=ON -DVELKOR_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target tools_driver commands_driver -j2 >/dev/null

if [ ! -d "$TREE/pkg00" ]; then
  echo "making $FILES files (~$MEGABYTES MB) in $TREE ..." >&2
  python3 "$ROOT/bench/make_tree.py" "$TREE" "$FILES" "$MEGABYTES"
  python3 -c "
import random
rnd = random.Random(7)
with open('$TREE/long.py', 'w') as f:
    for i in range(10000):
        f.write(f'def f_{i}(x, y={rnd.randrange(100)}):  # note {i}\n' if i % 3 == 0 else
                f'    return \"text\" + str(x * {i}) if x else None\n')
"
fi
du -sh "$TREE" >&2

python3 - "$BUILD/bench" "$TREE" "$ROUNDS" <<'PY'
import json, os, resource, shutil, statistics, subprocess, sys, time

bench, tree, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
tools, commands = os.path.join(bench, "tools_driver"), os.path.join(bench, "commands_driver")
has_rg = shutil.which("rg") is not None
out_file = tree.rstrip("/") + ".ref.out"

def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

def wall(cmd):
    """(seconds, CPU seconds) of one run of a shell command; its output goes to a file (grep and
    rg stop at the first match of each file when they write to /dev/null)."""
    c, t = children_cpu(), time.perf_counter()
    subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t, children_cpu() - c

def driver(argv):
    """(seconds, CPU seconds, peak KB) of one run of a driver, measured from outside like the
    reference commands (process start included)."""
    c, t = children_cpu(), time.perf_counter()
    out = subprocess.run(argv, capture_output=True, text=True).stdout
    t = time.perf_counter() - t
    fields = dict(kv.split("=") for kv in out.split("\n")[0].split() if "=" in kv)
    return t, children_cpu() - c, int(fields["maxrss_kb"])

def measure(name, ours, refs):
    """Runs the reference commands and ours back to back `rounds` times (after one warm-up of
    each) and prints the medians and the ratios, of wall time and of CPU time (on a machine that
    other work keeps busy the CPU time is the steadier figure; the wall time is what a
    parallel search gains)."""
    refs = [(label, cmd) for label, cmd in refs if cmd]
    for _, cmd in refs:
        wall(cmd)
    driver(ours)
    times, cpus, rss, ref_times = [], [], [], {label: [] for label, _ in refs}
    for _ in range(rounds):
        for label, cmd in refs:
            ref_times[label].append(wall(cmd))
        t, cpu, kb = driver(ours)
        times.append(t)
        cpus.append(cpu)
        rss.append(kb)
    ours_t, ours_cpu = statistics.median(times), statistics.median(cpus)
    cells = []
    for label, _ in refs:
        ref_t = statistics.median(t for t, _ in ref_times[label])
        ref_cpu = statistics.median(c for _, c in ref_times[label])
        cells.append(f"{label} {ref_t:6.3f}s ratio {ours_t / max(ref_t, 1e-6):4.2f} "
                     f"(cpu {ref_cpu:5.3f}s ratio {ours_cpu / max(ref_cpu, 1e-6):4.2f})")
    print(f"{name:30s} {ours_t:6.3f}s cpu {ours_cpu:5.3f}s peak {max(rss):6d} KB | " +
          " | ".join(cells), flush=True)

def search(pattern, context, rg_flags, grep_flags):
    args = json.dumps({"pattern": pattern, "context": context})
    q = pattern.replace("'", "'\\''")
    rg = f"rg -n -i {rg_flags} -e '{q}' '{tree}' > '{out_file}'" if has_rg else None
    measure(f"search_files '{pattern}' c{context}", [tools, "search_files", tree, args],
            [("rg -n -i", rg), ("grep -rn -i", f"grep -rn -i {grep_flags} -e '{q}' '{tree}' > '{out_file}'")])

# A plain word, a pattern holding a plain word, an alternation, a pattern with a common word, and
# one with none (every line is matched then); then a plain word with context.
search("velkor_needle", 0, "", "")
search(r"fixme\s+velkor_needle_[0-9]+7\b", 0, "", "-E")
search("ALPHA_12|gamma_77|needle_42", 0, "", "-E")
search(r"return [a-z]+\.count", 0, "", "-E")
search(r"^\s+#.*\b(alpha|beta)$", 0, "", "-E")
search("velkor_needle", 2, "-C 2", "-C 2")
# One thread against one thread.
measure("search_files one thread 'velkor_needle' c0",
        [tools, "search_files_one_thread", tree, json.dumps({"pattern": "velkor_needle", "context": 0})],
        [("rg -j1 -n -i", f"rg -j1 -n -i velkor_needle '{tree}' > '{out_file}'" if has_rg else None),
         ("grep -rn -i", f"grep -rn -i velkor_needle '{tree}' > '{out_file}'")])

find_sort = f"find '{tree}' | sort > '{out_file}'"
# list_files shows every file's size, which plain find never asks the system for: the second
# reference asks for it too (one status query per entry, as list_files makes).
measure("list_files recursive", [tools, "list_files", tree, '{"recursive": true, "show_hidden": true}'],
        [("find | sort", find_sort),
         ("find -printf %s | sort", f"find '{tree}' -printf '%p %s\\n' | sort > '{out_file}'")])
measure("find_files", [tools, "find_files", tree, "{}"],
        [("find -type f | sort", f"find '{tree}' -type f | sort > '{out_file}'")])
measure("find_files *.py >= 10 KB",
        [tools, "find_files", tree, '{"name_pattern": "*.py", "min_size": 10240}'],
        [("find -name -size | sort", f"find '{tree}' -type f -name '*.py' -size +10k | sort > '{out_file}'")])
measure("glob_read **/*.md (20 files)", [tools, "glob_read", tree, '{"pattern": "**/*.md"}'],
        [("find -name | sort", f"find '{tree}' -name '*.md' | sort > '{out_file}'")])
# The browsing commands on the same tree: /tree and /find against find | sort, /cat of a
# 10,000-line file (the target is under 50 ms).
measure("/tree", [commands, "/tree", tree], [("find | sort", find_sort)])
measure("/find file1", [commands, "/find", tree, "file1"], [("find | sort", find_sort)])
_, _, kb = driver([commands, "/cat", tree, "long.py"])
t = float(subprocess.run([commands, "/cat", tree, "long.py"], capture_output=True,
                         text=True).stdout.split("seconds=")[1].split()[0])
print(f"{'/cat 10,000 lines':30s} {t:6.3f}s peak {kb:6d} KB | target under 0.050s")
os.unlink(out_file)
PY
