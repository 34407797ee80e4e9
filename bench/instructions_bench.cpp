// What the project instruction files cost. Goals: finding the chain at start-up takes at most
// 2 ms in a repository 10 directories deep; the look-up of nested files adds nothing measurable
// to a tool call in a tree of 20,000 files (compare ReadFileCall_WithLookup with
// ReadFileCall_Plain; FirstTouch is the once-per-directory cost).
// Run: build-bench/bench/instructions_bench --benchmark_min_time=2 (Release build).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/instructions.h"
#include "tools/builtin_tools.h"
#include "tools/edit_tools.h"
#include "tools/tool_result.h"

namespace {

namespace fs = std::filesystem;

struct BenchDir {
  std::string dir;
  BenchDir() {
    char tmpl[] = "/tmp/velkor-bench-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~BenchDir() { fs::remove_all(dir); }
};

void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// A repository whose working directory is 10 levels below the root, with an AGENTS.md at every
// other level and an import in the root's.
struct DeepRepo {
  BenchDir root;
  std::string workdir;
  DeepRepo() {
    write(root.dir + "/.git/HEAD", "ref: refs/heads/main\n");
    write(root.dir + "/docs/style.md", "Tabs, not blanks.\n");
    write(root.dir + "/AGENTS.md", "# Root\nBuild with make.\n@docs/style.md\n");
    workdir = root.dir;
    for (int level = 1; level <= 10; ++level) {
      workdir += "/level" + std::to_string(level);
      fs::create_directories(workdir);
      if (level % 2 == 0)
        write(workdir + "/AGENTS.md", "Rules of level " + std::to_string(level) + ".\n");
    }
  }
};

void BM_DiscoveryTenDeep(benchmark::State& state) {
  DeepRepo repo;
  const velkor::InstructionOptions options =
      velkor::instruction_options({"CLAUDE.md", "GEMINI.md"}, 32768);
  for (auto _ : state) {
    velkor::ProjectInstructions found;
    found.discover(repo.workdir, options);
    benchmark::DoNotOptimize(found.chain().size());
  }
}

// 200 directories of 100 files, an AGENTS.md in every tenth directory.
struct WideTree {
  BenchDir root;
  WideTree() {
    write(root.dir + "/.git/HEAD", "ref: refs/heads/main\n");
    for (int d = 0; d < 200; ++d) {
      const std::string dir =
          root.dir + "/pkg" + std::to_string(d / 20) + "/mod" + std::to_string(d);
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) write(dir + "/f" + std::to_string(f) + ".c", "int x;\n");
      if (d % 10 == 0) write(dir + "/AGENTS.md", "Module rules.\n");
    }
  }
  std::string file(int i) const {
    const int d = i % 200;
    return root.dir + "/pkg" + std::to_string(d / 20) + "/mod" + std::to_string(d) + "/f" +
           std::to_string(i % 100) + ".c";
  }
};

// One tree for every case: making 20,000 files takes longer than measuring.
const WideTree& wide_tree() {
  static const WideTree tree;
  return tree;
}

void read_file_call(benchmark::State& state, bool lookup) {
  const WideTree& tree = wide_tree();
  const velkor::ToolRow* row = velkor::builtin_tools().find("read_file");
  velkor::ProjectInstructions instructions;
  instructions.discover(tree.root.dir, velkor::instruction_options({}, 1 << 30));
  int i = 0;
  for (auto _ : state) {
    const velkor::Json args = {{"path", tree.file(i++)}};
    velkor::TR result = velkor::impl_read_file(args, tree.root.dir);
    if (lookup)
      benchmark::DoNotOptimize(
          velkor::attach_nested_instructions(instructions, row, args, tree.root.dir, result));
    benchmark::DoNotOptimize(result);
  }
}

void BM_ReadFileCall_Plain(benchmark::State& state) { read_file_call(state, false); }
void BM_ReadFileCall_WithLookup(benchmark::State& state) { read_file_call(state, true); }

// The look-up of a directory not looked at before (a tool's first call there).
void BM_NestedLookup_FirstTouch(benchmark::State& state) {
  const WideTree& tree = wide_tree();
  velkor::ProjectInstructions instructions;
  instructions.discover(tree.root.dir, velkor::instruction_options({}, 1 << 30));
  int i = 0;
  for (auto _ : state) {
    if (i % 200 == 0) instructions.forget_nested();
    benchmark::DoNotOptimize(instructions.nested_for({tree.file(i++)}));
  }
}

BENCHMARK(BM_DiscoveryTenDeep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFileCall_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFileCall_WithLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NestedLookup_FirstTouch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
