// What file snapshots cost. Goals: a write_file of a 1 MB file (over an existing 1 MB file, the
// case that stores a prior content) at most 5% slower with snapshots than without; a tool call
// that changes no file (as in a turn without file changes) at most 2 ms slower.
// Run: build-bench/bench/snapshots_bench --benchmark_min_time=2 (Release build).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/json_text.h"
#include "tools/edit_tools.h"
#include "tools/snapshots.h"

namespace {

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

// Each iteration replaces the file's whole content, in a turn of its own when `snapshots`.
void write_file_1mb(benchmark::State& state, bool snapshots) {
  BenchDir work, store;
  velkor::SnapshotJournal journal(
      {store.dir, "20260101-000000-1", velkor::kSnapshotMaxFileBytes, work.dir});
  velkor::write_file_atomic(work.dir + "/big.txt", megabyte(0));
  long n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    velkor::Json args = {{"path", "big.txt"}, {"content", megabyte(++n)}};
    state.ResumeTiming();
    velkor::SnapshotScope scope(snapshots ? &journal : nullptr, n, "rewrite the big file");
    benchmark::DoNotOptimize(velkor::impl_write_file(args, work.dir));
  }
}

void BM_WriteFile1MB_Plain(benchmark::State& state) { write_file_1mb(state, false); }
void BM_WriteFile1MB_Snapshots(benchmark::State& state) { write_file_1mb(state, true); }

// A read_file call, as a turn without file changes makes them.
void read_only_call(benchmark::State& state, bool snapshots) {
  BenchDir work, store;
  velkor::SnapshotJournal journal(
      {store.dir, "20260101-000000-1", velkor::kSnapshotMaxFileBytes, work.dir});
  velkor::write_file_atomic(work.dir + "/a.txt", "a small file\n");
  const velkor::Json args = {{"path", "a.txt"}};
  long n = 0;
  for (auto _ : state) {
    velkor::SnapshotScope scope(snapshots ? &journal : nullptr, ++n, "look at a.txt");
    benchmark::DoNotOptimize(velkor::impl_read_file(args, work.dir));
  }
}

void BM_ReadOnlyCall_Plain(benchmark::State& state) { read_only_call(state, false); }
void BM_ReadOnlyCall_Snapshots(benchmark::State& state) { read_only_call(state, true); }

BENCHMARK(BM_WriteFile1MB_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFile1MB_Snapshots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnlyCall_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOnlyCall_Snapshots)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
