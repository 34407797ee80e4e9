// Renders and folds a long mixed Markdown reply, as the turn loop does with every reply.
// Goal: a 10,000-line reply in under 20 ms, the time growing linearly with the length.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/allocator.h"
#include "term/markdown.h"
#include "term/thinking.h"

namespace {

// A deterministic reply of `lines` lines mixing every construct the renderer knows.
std::string mixed_reply(int lines) {
  static const char* const block[] = {
      "## Plan",
      "- read the **configuration** loader and its `parse_line` helper",
      "- check how *defaults* are applied when a key is missing",
      "  - nested detail about [the docs](https://example.org/docs/config)",
      "- write a failing test first, then fix the off-by-one",
      "- run the whole suite with `ctest -j2` and compare timings",
      "- update the changelog",
      "## Analysis",
      ("The loader reads each line, splits it at the first `=` and trims both sides; a line "
       "without `=` is skipped silently, which is why the typo in **max_tokens** went unnoticed "
       "for so long. A well-known pattern fixes this: report the line number and keep going."),
      "```python",
      "def parse_line(line: str) -> tuple[str, str] | None:",
      "    if \"=\" not in line:  # skipped silently",
      "        return None",
      "    key, value = line.split(\"=\", 1)",
      "    return key.strip(), value.strip()",
      "```",
      "| Key | Default | Meaning |",
      "|-----|:-------:|---------|",
      "| max_tokens | 8192 | reply limit |",
      "| thinking_threshold | 6 | fold size |",
      "> Note: the *old* behaviour is kept for files written by earlier versions.",
      "1. Open the file",
      "2. Fix the **loop**",
      "```json",
      "{\"model\": \"stepfun/step-3.5-flash:free\", \"max_tokens\": 8192, \"stream\": true}",
      "```",
      "# Result",
      "### Details",
      "---",
      "",
      "```sh",
      "  cmake --build build -j2 && ctest --output-on-failure",
      "```",
      ("Plain closing paragraph with a few words that wrap once the terminal is narrow enough, "
       "and some more words so that it does."),
      "",
  };
  constexpr int n = sizeof block / sizeof block[0];
  std::string out;
  for (int i = 0; i < lines; ++i) {
    out += block[i % n];
    out += '\n';
  }
  return out + "```\n";  // close a fence the cut may have left open
}

void BM_RenderAndFold(benchmark::State& state) {
  std::string reply = mixed_reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string shown =
        velkor::collapse_thinking_sections(velkor::render_markdown(reply, 100), true, 6);
    benchmark::DoNotOptimize(shown);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_RenderAndFold)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Pathological single lines: must stay linear too.
void BM_RenderHugeLine(benchmark::State& state) {
  std::string line;
  for (int i = 0; i < state.range(0); ++i) line += (i % 7 == 0) ? "[*`" : "word- ";
  for (auto _ : state) benchmark::DoNotOptimize(velkor::render_markdown(line, 1));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RenderHugeLine)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
  velkor::tune_allocator();  // as the program does at start-up
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
