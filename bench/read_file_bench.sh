#!/usr/bin/env bash
# Peak memory of read_file on a file of about 200 MB, each case in a fresh process: plain UTF-8
# text, CR LF line ends, bytes that are not UTF-8 (each becomes a 3-byte U+FFFD), and the whole
# file numbered (start_line 1). Prints the peak resident memory and its ratio to the returned
# text (the target is at most about 2). The files are made under /tmp and removed at the end.
# Usage: bench/read_file_bench.sh [approx-MB]
# VELKOR_BENCH_BUILD=<dir> takes the driver from that configured build instead of build-bench/.
set -euo pipefail

MEGABYTES=${1:-200}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VELKOR_BENCH_BUILD:-$ROOT/build-bench}
export LC_ALL=C.UTF-8

DIR=$(mktemp -d /tmp/velkor-readbench-XXXXXX)
trap 'rm -rf "$DIR"' EXIT

echo "building the driver (Release) ..." >&2
[ -n "${VELKOR_BENCH_BUILD:-}" ] ||
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELKOR_BENCH=ON -DVELKOR_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target read_file_driver -j2 >/dev/null
DRIVER="$BUILD/bench/read_file_driver"

echo "making the ~$MEGABYTES MB files in $DIR ..." >&2
python3 - "$DIR" "$MEGABYTES" <<'PY'
import sys
d, mb = sys.argv[1], int(sys.argv[2])
line = b"    value_%06d = render(buffer, count) + 'naive text, gr\xc3\xb6\xc3\x9fe'  # note\n"
block = b"".join(line % i for i in range(10000))
reps = max(1, mb * 1024 * 1024 // len(block))
for name, data in (("plain.txt", block),
                   ("crlf.txt", block.replace(b"\n", b"\r\n")),
                   ("latin1.txt", block.replace(b"\xc3\xb6", b"\xf6 "))):
    with open(f"{d}/{name}", "wb") as f:
        for _ in range(reps):
            f.write(data)
PY

printf '%-22s %10s %10s %10s %7s\n' "case" "file MB" "text MB" "peak MB" "ratio"
run() {  # name, file, [json args]
  local out
  out=$("$DRIVER" "$2" ${3:+"$3"})
  python3 - "$1" "$out" <<'PY'
import sys
name, out = sys.argv[1], dict(kv.split("=") for kv in sys.argv[2].split())
mb = lambda b: float(b) / 1048576
print(f"{name:<22} {mb(out['file_bytes']):10.1f} {mb(out['text_bytes']):10.1f} "
      f"{float(out['peak_kb']) / 1024:10.1f} {float(out['ratio']):7.2f}")
PY
}
run "UTF-8, LF" "$DIR/plain.txt"
run "CR LF" "$DIR/crlf.txt"
run "not UTF-8" "$DIR/latin1.txt"
run "numbered (start 1)" "$DIR/plain.txt" '{"start_line": 1}'
