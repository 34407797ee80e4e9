#!/usr/bin/env python3
"""Start-up and session costs of the release binary, measured as whole processes.

Prints, against the goals:
  - `velkor --version`: wall time (hyperfine when installed, else repeated runs) and peak memory;
  - the banner and the first prompt in a pseudo-terminal: time until the prompt shows;
  - `velkor --no-banner -p task` against the local fake provider: wall time minus the time a
    plain HTTP client needs for the same exchange;
  - peak memory of a 100-turn interactive session against the fake provider.
Build first with ./run.sh --version, or name another build's binary in VELKOR_BIN. Uses a
temporary HOME; touches nothing else. `--quick` makes a few runs of each and a 5-turn session:
a check that every step still works (bench/quick.sh), not a measurement.
"""
import json
import os
import pty
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VELKOR = os.environ.get("VELKOR_BIN") or os.path.join(ROOT, "build", "velkor")
PROMPT = "❯\x1b[0m ".encode()
QUICK = "--quick" in sys.argv[1:]


def runs(n):
    return min(n, 3) if QUICK else n


def timed_runs(argv, env, n=50):
    times = []
    for _ in range(runs(n)):
        t0 = time.perf_counter()
        subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


# A child forked from Python starts with Python's pages, which its peak memory would count; GNU
# time forks from a small C program, so its report is the program's own peak.
TIME = "/usr/bin/time"


def peak_kb(argv, env):
    if not os.access(TIME, os.X_OK):  # Debian's time package is missing: no peak to print
        return float("nan")
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run([TIME, "-f", "%M", "-o", report.name] + argv, env=env,
                       stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return int(report.read().split()[-1])


def pty_run(argv, env, script, timeout=120):
    """Runs argv in a pty under GNU time; `script` is a list of (wait_for_bytes, send_bytes).
    Returns (seconds until the first wait was met, peak KB)."""
    report = tempfile.NamedTemporaryFile("r")
    if os.access(TIME, os.X_OK):
        argv = [TIME, "-f", "%M", "-o", report.name] + argv
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(argv[0], argv, env)
    buf = b""
    first = None
    t0 = time.perf_counter()
    deadline = t0 + timeout
    for wait, send in script:
        start = len(buf)
        while wait not in buf[start:] and time.perf_counter() < deadline:
            r, _, _ = select.select([fd], [], [], 0.5)
            if r:
                try:
                    buf += os.read(fd, 65536)
                except OSError:
                    break
        if first is None:
            first = time.perf_counter() - t0
        if send:
            os.write(fd, send)
    while True:
        r, _, _ = select.select([fd], [], [], 0.2)
        if not r:
            break
        try:
            if not os.read(fd, 65536):
                break
        except OSError:
            break
    os.waitpid(pid, 0)
    os.close(fd)
    with report:
        words = report.read().split()
        return first, int(words[-1]) if words else float("nan")


def main():
    if not os.access(VELKOR, os.X_OK):
        sys.exit(f"{VELKOR} is missing: run ./run.sh --version first")
    home = tempfile.mkdtemp(prefix="velkor-bench-")
    project = tempfile.mkdtemp(prefix="velkor-bench-proj-")
    with open(os.path.join(home, ".velkor_keys"), "w") as f:
        f.write('{"openrouter": "bench-key"}')
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "demo", "fake_provider.py"),
                               "--answer-only"], stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())
    url = f"http://127.0.0.1:{port}/v1/chat/completions"
    env = dict(os.environ, HOME=home, COLUMNS="100", VELKOR_API_URL=url, TERM="xterm")
    try:
        if shutil.which("hyperfine"):
            counts = ["--warmup", "1", "--runs", "3"] if QUICK else ["--warmup", "20"]
            out = subprocess.run(["hyperfine", "-N", *counts, "--export-json", "/dev/stdout",
                                  "--style", "none", f"{VELKOR} --version"],
                                 capture_output=True, text=True, env=env).stdout
            version_ms = json.loads(out[out.index("{"):])["results"][0]["mean"] * 1000
        else:
            version_ms = timed_runs([VELKOR, "--version"], env) * 1000
        version_kb = peak_kb([VELKOR, "--version"], env)
        print(f"velkor --version          {version_ms:7.2f} ms (goal < 8)    peak {version_kb / 1024:5.2f} MiB (goal < 4)")

        # Starting a process in a pseudo-terminal from Python costs several milliseconds by
        # itself: the time of a program that prints the prompt character at once is taken off.
        prompt_times = [pty_run([VELKOR, project], env, [(PROMPT, b"/exit\r")])[0]
                        for _ in range(runs(10))]
        base_times = [pty_run(["/usr/bin/printf", "\u276f\x1b[0m \n"], env, [(PROMPT, b"")])[0]
                      for _ in range(runs(10))]
        prompt_ms = (statistics.median(prompt_times) - statistics.median(base_times)) * 1000
        print(f"banner and first prompt   {prompt_ms:7.2f} ms (goal < 15; beyond a program that "
              f"prints at once)")

        # The provider's own time: the same exchange fetched by curl (which loads the same HTTP
        # library), or by Python when curl is missing.
        body = json.dumps({"messages": [{"role": "user", "content": "x"}], "stream": True})
        if shutil.which("curl"):
            fetch = ["curl", "-sN", "-H", "Content-Type: application/json", "-d", body, url]
            provider_time = timed_runs(fetch, env, n=30)
        else:
            def fetch_once():
                req = urllib.request.Request(url, data=body.encode(),
                                             headers={"Content-Type": "application/json"})
                with urllib.request.urlopen(req) as r:
                    r.read()
            times = []
            for _ in range(runs(10)):
                t0 = time.perf_counter()
                fetch_once()
                times.append(time.perf_counter() - t0)
            provider_time = statistics.median(times)
        oneshot = timed_runs([VELKOR, project, "--no-banner", "-p", "task"], env, n=30)
        overhead = (oneshot - provider_time) * 1000
        print(f"-p task beyond provider   {overhead:7.2f} ms (goal <= 10)")

        turns = 5 if QUICK else 100
        script = [(PROMPT, b"task number %d\r" % i) for i in range(turns)] + [(PROMPT, b"/exit\r")]
        _, session_kb = pty_run([VELKOR, project, "--no-banner"], env, script, timeout=600)
        label = f"{turns}-turn session peak"
        print(f"{label:26s}{session_kb / 1024:7.2f} MiB (goal < 20)")
    finally:
        server.kill()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(project, ignore_errors=True)


if __name__ == "__main__":
    main()
