// Tab completion of an @path mention in a tree of 100,000 files: the nested tree of the tool
// benches (20 x 10 x 10 directories of 50 files each) and one flat directory of 100,000 files.
// Goal: every case under 200 ms; only the one directory the typed part names is read.
// Run: build-bench/bench/completion_bench (Release build); --files=N makes the trees smaller.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "agent/agent.h"
#include "driver/prompt.h"

namespace {

int g_files = 100000;

struct Tree {
  std::string root;
  Tree() {
    char tmpl[] = "/tmp/velkor-bench-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("HOME", root.c_str(), 1);
    for (int i = 0; i < g_files; ++i) {
      std::string dir = root + "/tree/pkg" + two(i % 20) + "/mod" + std::to_string((i / 20) % 10) +
                        "/part" + std::to_string((i / 200) % 10);
      if (i < 2000) std::filesystem::create_directories(dir);
      touch(dir + "/file" + std::to_string(i) + ".py");
    }
    std::filesystem::create_directories(root + "/flat");
    for (int i = 0; i < g_files; ++i) touch(root + "/flat/file" + std::to_string(i) + ".txt");
  }
  ~Tree() { std::filesystem::remove_all(root); }
  static std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
  static void touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::close(fd);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void complete(benchmark::State& state, const std::string& dir, const std::string& word) {
  velkor::Agent agent(tree().root + "/" + dir);
  std::size_t found = 0;
  for (auto _ : state) {
    found = velkor::completions(agent, "explain " + word, word).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["candidates"] = static_cast<double>(found);
}

void BM_AtRootOfTree(benchmark::State& s) { complete(s, "tree", "@"); }
void BM_AtDeepDirectory(benchmark::State& s) { complete(s, "tree", "@pkg07/mod3/part4/"); }
void BM_AtDeepPrefix(benchmark::State& s) { complete(s, "tree", "@pkg07/mod3/part4/file14"); }
void BM_AtFlatDirectory(benchmark::State& s) { complete(s, "", "@flat/"); }
void BM_AtFlatPrefix(benchmark::State& s) { complete(s, "", "@flat/file999"); }
BENCHMARK(BM_AtRootOfTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtDeepDirectory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtDeepPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtFlatDirectory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtFlatPrefix)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).starts_with("--files=")) {
    g_files = std::max(2000, std::stoi(std::string(argv[1]).substr(8)));
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
