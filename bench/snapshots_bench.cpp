// What file snapshots cost. Goals: a write_file of a 1 MB file (over an existing 1 MB file, the
// case that keeps a prior content) at most 5% slower with snapshots than without; a tool call that
// changes no file (as in a turn without file changes) at most 2 ms slower.
//
// Runs with and without snapshots alternate, so that a change of the machine's load between them
// weighs on both alike; the medians (with the fastest and slowest run) are printed.
// Run: build-bench/bench/snapshots_bench [rounds] (Release build; default 101 rounds).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/json_text.h"
#include "tools/edit_tools.h"
#include "tools/snapshots.h"

namespace {

using Clock = std::chrono::steady_clock;

struct BenchDir {
  std::string dir;
  BenchDir() {
    char tmpl[] = "/tmp/velkor-bench-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~BenchDir() { std::filesystem::remove_all(dir); }
};

// 1 MB of source-like lines; `n` changes its first line, so every write brings new content.
std::string megabyte(long n) {
  std::string text = "// revision " + std::to_string(n) + "\n";
  while (text.size() < (1u << 20)) text += "    value = compute(index, buffer[index]) + offset;\n";
  return text;
}

struct Figures {
  double median, min, max;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// Runs `once(with_snapshots)` `rounds` times each way, alternating, and gives the seconds of each
// run without and with snapshots.
std::pair<Figures, Figures> paired(int rounds, const std::function<void(bool)>& once) {
  std::vector<double> without, with;
  for (int i = 0; i < rounds; ++i) {
    for (bool snapshots : {i % 2 == 0, i % 2 != 0}) {
      const auto t0 = Clock::now();
      once(snapshots);
      const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
      (snapshots ? with : without).push_back(secs);
    }
  }
  return {figures(without), figures(with)};
}

void report(const char* what, int rounds, const std::pair<Figures, Figures>& f, double scale,
            const char* unit, const std::string& goal) {
  std::printf("%s (median of %d runs each way, fastest and slowest in brackets)\n", what, rounds);
  std::printf("  without snapshots  %8.3f %s  [%.3f, %.3f]\n", f.first.median * scale, unit,
              f.first.min * scale, f.first.max * scale);
  std::printf("  with snapshots     %8.3f %s  [%.3f, %.3f]\n", f.second.median * scale, unit,
              f.second.min * scale, f.second.max * scale);
  std::printf("  %s\n", goal.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 101;

  {
    BenchDir work, store;
    velkor::SnapshotJournal journal(
        {store.dir, "20260101-000000-1", velkor::kSnapshotMaxFileBytes, work.dir});
    velkor::write_file_atomic(work.dir + "/big.txt", megabyte(0));
    long n = 0;
    std::vector<velkor::Json> args;
    for (int i = 0; i < 2 * rounds; ++i)
      args.push_back({{"path", "big.txt"}, {"content", megabyte(i + 1)}});
    auto f = paired(rounds, [&](bool snapshots) {
      // Each write in a turn of its own, as a turn's first change of the file.
      velkor::SnapshotScope scope(snapshots ? &journal : nullptr, n, "rewrite the big file");
      velkor::impl_write_file(args[static_cast<std::size_t>(n++)], work.dir);
    });
    const double added = (f.second.median / f.first.median - 1) * 100;
    char goal[128];
    std::snprintf(goal, sizeof goal, "added: %+.1f%% (goal: at most +5%%) %s", added,
                  added <= 5 ? "met" : "NOT MET");
    report("write_file of 1 MB over a 1 MB file", rounds, f, 1e3, "ms", goal);
  }
  {
    BenchDir work, store;
    velkor::SnapshotJournal journal(
        {store.dir, "20260101-000000-1", velkor::kSnapshotMaxFileBytes, work.dir});
    velkor::write_file_atomic(work.dir + "/a.txt", "a small file\n");
    const velkor::Json args = {{"path", "a.txt"}};
    long n = 0;
    const int calls = rounds * 20;
    auto f = paired(calls, [&](bool snapshots) {
      velkor::SnapshotScope scope(snapshots ? &journal : nullptr, ++n, "look at a.txt");
      velkor::impl_read_file(args, work.dir);
    });
    const double added_ms = (f.second.median - f.first.median) * 1e3;
    char goal[128];
    std::snprintf(goal, sizeof goal, "added: %+.4f ms (goal: at most +2 ms) %s", added_ms,
                  added_ms <= 2 ? "met" : "NOT MET");
    report("read_file, a tool call that changes no file", calls, f, 1e6, "us", goal);
  }
  return 0;
}
