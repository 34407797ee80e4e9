#!/usr/bin/env python3
# Makes the synthetic source tree the tool benches search and walk: make_tree.py <dir> <files>
# <approx-MB>. The same seed gives the same tree.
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
