#!/usr/bin/env bash
# Times search_files, list_files (recursive) and find_files on a synthetic source tree of about
# 20,000 files (about 300 MB) against grep -rn -i and find | sort on the same tree, and prints each
# ratio (tool time / reference time; below 1 means the tool is faster). The tree is made under
# /tmp and removed at the end. Usage: bench/tools_bench.sh [files] [approx-MB]
set -euo pipefail

FILES=${1:-20000}
MEGABYTES=${2:-300}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-bench"
export LC_ALL=C.UTF-8

TREE=$(mktemp -d /tmp/velkor-bench-XXXXXX)
trap 'rm -rf "$TREE"' EXIT

echo "building the driver (Release) ..." >&2
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELKOR_BENCH=ON -DVELKOR_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target tools_driver -j2 >/dev/null
DRIVER="$BUILD/bench/tools_driver"

echo "making $FILES files (~$MEGABYTES MB) in $TREE ..." >&2
python3 - "$TREE" "$FILES" "$MEGABYTES" <<'PY'
import os, random, sys
root, files, megabytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(1234)
words = ["alpha", "beta", "gamma", "delta", "value", "count", "buffer", "result", "index",
         "parse", "render", "config", "handler", "request", "ÉCOLE", "naïve", "größe"]
def line():
    w = rnd.choice
    kind = rnd.random()
    if kind < 0.3:
        return f"    {w(words)}_{rnd.randrange(10000)} = {w(words)}({w(words)}, {rnd.randrange(100)})\n"
    if kind < 0.5:
        return f"    # {w(words)} {w(words)} {w(words)} {w(words)} of the {w(words)}\n"
    if kind < 0.7:
        return f"def {w(words)}_{w(words)}(self, {w(words)}: int = {rnd.randrange(50)}) -> None:\n"
    return f"        return {w(words)}.{w(words)}[{rnd.randrange(1000)}] + {w(words)}\n"
# A pool of text to cut files from: writing is then the only cost per file.
pool = "".join(line() for _ in range(60000))
avg = megabytes * 1024 * 1024 // files
exts = [".py", ".js", ".c", ".h", ".rs", ".go", ".txt", ".md"]
for i in range(files):
    d = os.path.join(root, f"pkg{i % 20:02d}", f"mod{(i // 20) % 10}", f"part{(i // 200) % 10}")
    os.makedirs(d, exist_ok=True)
    size = max(200, int(rnd.uniform(0.2, 1.8) * avg))
    start = rnd.randrange(0, len(pool) - size - 1)
    start = pool.index("\n", start) + 1
    text = pool[start:start + size]
    if i % 7 == 0:  # the needle appears in one file of seven, a few times
        lines = text.split("\n")
        for k in range(0, len(lines), max(1, len(lines) // 3)):
            lines[k] = lines[k] + "  # FIXME velkor_needle_" + str(i)
        text = "\n".join(lines)
    with open(os.path.join(d, f"file{i}{exts[i % len(exts)]}"), "w", encoding="utf-8") as f:
        f.write(text)
    if i % 500 == 0:
        os.makedirs(os.path.join(d, ".cache"), exist_ok=True)
PY
du -sh "$TREE" >&2

# Seconds of the second of two runs (the first warms the page cache).
time_cmd() {
  local out
  "$@" >/dev/null 2>&1 || true
  out=$( { TIMEFORMAT=%R; time "$@" >/dev/null 2>&1 || true; } 2>&1 )
  echo "$out"
}
driver_time() {
  "$DRIVER" "$@" >/dev/null 2>&1 || true
  "$DRIVER" "$@" 2>/dev/null | sed -n 's/.*seconds=\([0-9.]*\).*maxrss_kb=\([0-9]*\).*/\1 \2/p'
}
ratio() { python3 -c "print(f'{float($1)/max(float($2),1e-6):.2f}')"; }
report() {  # name, tool seconds, rss, reference name, reference seconds
  printf '%-34s %7.3fs  (peak %6d KB)   %-28s %7.3fs   ratio %s\n' "$1" "$2" "$3" "$4" "$5" \
    "$(ratio "$2" "$5")"
}

GREP_OUT="$TREE.grep.out"
trap 'rm -rf "$TREE" "$GREP_OUT"' EXIT
# A plain word, a pattern holding a plain word, a pattern with a common one, and one with none
# (every line is matched then).
for pattern in velkor_needle 'fixme\s+velkor_needle_[0-9]+7\b' 'return [a-z]+\.count' \
  '^\s+#.*\b(alpha|beta)$'; do
  # grep writes to a file: with /dev/null as output it would stop at each file's first match.
  g=$(time_cmd sh -c "grep -rn -i -E '$pattern' '$TREE' > '$GREP_OUT'")
  read -r t rss < <(driver_time search_files "$TREE" \
    "$(python3 -c 'import json,sys; print(json.dumps({"pattern": sys.argv[1], "context": 0}))' "$pattern")")
  report "search_files '$pattern'" "$t" "$rss" "grep -rn -i" "$g"
done
read -r t rss < <(driver_time search_files "$TREE" '{"pattern": "velkor_needle"}')
g=$(time_cmd sh -c "grep -rn -i -C 2 velkor_needle '$TREE' > '$GREP_OUT'")
report "search_files (context 2)" "$t" "$rss" "grep -rn -i -C 2" "$g"

f=$(time_cmd sh -c "find '$TREE' | sort > /dev/null")
read -r t rss < <(driver_time list_files "$TREE" '{"recursive": true, "show_hidden": true}')
report "list_files recursive" "$t" "$rss" "find | sort" "$f"

f=$(time_cmd sh -c "find '$TREE' -type f | sort > /dev/null")
read -r t rss < <(driver_time find_files "$TREE" '{}')
report "find_files" "$t" "$rss" "find -type f | sort" "$f"
f=$(time_cmd sh -c "find '$TREE' -type f -name '*.py' -size +10k | sort > /dev/null")
read -r t rss < <(driver_time find_files "$TREE" '{"name_pattern": "*.py", "min_size": 10240}')
report "find_files *.py >= 10 KB" "$t" "$rss" "find -name -size | sort" "$f"

# The browsing commands on the same tree: /tree and /find against find | sort, /cat of a
# 10,000-line file (the target is under 50 ms).
cmake --build "$BUILD" --target commands_driver -j2 >/dev/null
COMMANDS="$BUILD/bench/commands_driver"
command_time() {
  "$COMMANDS" "$@" >/dev/null 2>&1 || true
  "$COMMANDS" "$@" 2>/dev/null | sed -n 's/.*seconds=\([0-9.]*\).*maxrss_kb=\([0-9]*\).*/\1 \2/p'
}
f=$(time_cmd sh -c "find '$TREE' | sort > /dev/null")
read -r t rss < <(command_time /tree "$TREE")
report "/tree" "$t" "$rss" "find | sort" "$f"
read -r t rss < <(command_time /find "$TREE" "file1")
report "/find file1" "$t" "$rss" "find | sort" "$f"
python3 -c "
import random
rnd = random.Random(7)
with open('$TREE/long.py', 'w') as f:
    for i in range(10000):
        f.write(f'def f_{i}(x, y={rnd.randrange(100)}):  # note {i}\n' if i % 3 == 0 else
                f'    return \"text\" + str(x * {i}) if x else None\n')
"
read -r t rss < <(command_time /cat "$TREE" "long.py")
printf '%-34s %7.3fs  (peak %6d KB)   target under 0.050s\n' "/cat 10,000 lines" "$t" "$rss"
