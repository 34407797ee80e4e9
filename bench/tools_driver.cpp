// Runs one tool call for the benchmark script and reports its time, the size of its result and
// the peak memory of the process: tools_driver <tool> <workdir> <arguments as JSON> [--data].
// With --data the result text is printed after the report (for checking results by hand). The
// tool name search_files_one_thread runs search_files with every file searched on the calling
// thread, one after another; search_files:S:R runs it on S search threads and R directory readers
// (for trying other splits than the one the machine's CPUs give).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "peak_memory.h"
#include "platform/json_text.h"
#include "platform/text.h"
#include "tools/registry.h"
#include "tools/search_tool.h"

int main(int argc, char** argv) {
  bool print_data = argc == 5 && std::string(argv[4]) == "--data";
  if (argc != 4 && !print_data) {
    std::fprintf(stderr, "usage: %s <tool> <workdir> <json-args> [--data]\n", argv[0]);
    return 2;
  }
  velkor::Json args = velkor::parse_json(argv[3]);
  auto start = std::chrono::steady_clock::now();
  std::string tool = argv[1];
  velkor::TR r;
  unsigned search = 0, readers = 0;
  if (tool == "search_files_one_thread") {
    r = velkor::search_files_on(args, argv[2], {});
  } else if (std::sscanf(tool.c_str(), "search_files:%u:%u", &search, &readers) == 2) {
    r = velkor::search_files_on(args, argv[2], {.search = search, .readers = readers});
  } else {
    r = velkor::run_tool(tool, args, argv[2]);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds=%.3f ok=%d lines=%zu bytes=%zu maxrss_kb=%ld\n", secs, r.ok ? 1 : 0,
              velkor::split_lines(r.data).size(), r.data.size(), peak_rss_kb());
  if (print_data) std::printf("%s\n", r.data.c_str());
  return r.ok ? 0 : 1;
}
