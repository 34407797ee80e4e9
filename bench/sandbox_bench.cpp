// What the sandbox costs a command. Goals: a confined run_command "true" at most 10 ms slower
// than an unconfined one under bubblewrap, at most 2 ms under Landlock. The working directory is a
// git repository, so Landlock grants it entry by entry, as in real use; the backends are probed
// before timing starts (a session probes once).
// Run: build-bench/bench/sandbox_bench --benchmark_min_time=2 (Release build).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/json_text.h"
#include "tools/process_tools.h"
#include "tools/sandbox_policy.h"

namespace {

struct BenchRepo {
  std::string dir;
  BenchRepo() {
    char tmpl[] = "/tmp/velkor-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    std::filesystem::create_directories(dir + "/.git/objects");
    std::filesystem::create_directories(dir + "/src");
    for (int i = 0; i < 20; ++i) std::ofstream(dir + "/file" + std::to_string(i) + ".txt") << i;
  }
  ~BenchRepo() { std::filesystem::remove_all(dir); }
};

void run_true(benchmark::State& state, velkor::SandboxMode mode, velkor::BackendProbe probe,
              velkor::SandboxBackend expected) {
  BenchRepo repo;
  velkor::Sandbox sandbox({mode, false, false}, probe);
  if (mode != velkor::SandboxMode::off && sandbox.backend().backend != expected) {
    state.SkipWithError(("backend unavailable: " + sandbox.unavailable_reason()).c_str());
    return;
  }
  const velkor::Json args = {{"command", "true"}};
  for (auto _ : state) {
    velkor::TR r = velkor::impl_run_command(args, repo.dir, &sandbox);
    if (!r.ok) state.SkipWithError(r.data.c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_RunCommandTrue_Unconfined(benchmark::State& state) {
  run_true(state, velkor::SandboxMode::off, {}, velkor::SandboxBackend::none);
}
void BM_RunCommandTrue_Bubblewrap(benchmark::State& state) {
  run_true(state, velkor::SandboxMode::workspace, {"bwrap", true},
           velkor::SandboxBackend::bubblewrap);
}
void BM_RunCommandTrue_Landlock(benchmark::State& state) {
  run_true(state, velkor::SandboxMode::workspace, {"/nonexistent/bwrap", true},
           velkor::SandboxBackend::landlock);
}

}  // namespace

BENCHMARK(BM_RunCommandTrue_Unconfined)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunCommandTrue_Bubblewrap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunCommandTrue_Landlock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
