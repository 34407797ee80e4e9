// Peak memory of one read_file call, for bench/read_file_bench.sh:
//   read_file_driver <file> [<arguments as JSON, "path" added>]
// Runs read_file through run_tool in this fresh process and prints the file's size, the returned
// text's size, the peak resident memory before and after the call (getrusage) and the ratio of
// the peak to the returned text.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "peak_memory.h"
#include "platform/json_text.h"
#include "tools/registry.h"

namespace {}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <file> [<json-args>]\n", argv[0]);
    return 2;
  }
  velkor::Json args = argc == 3 ? velkor::parse_json(argv[2]) : velkor::Json::object();
  args["path"] = argv[1];
  struct stat st {};
  stat(argv[1], &st);
  long before = peak_rss_kb();
  auto start = std::chrono::steady_clock::now();
  velkor::TR r = velkor::run_tool("read_file", args, ".");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long peak = peak_rss_kb();
  double text_kb = static_cast<double>(r.data.size()) / 1024.0;
  std::printf(
      "ok=%d seconds=%.3f file_bytes=%lld text_bytes=%zu rss_before_kb=%ld peak_kb=%ld "
      "ratio=%.2f ratio_above_start=%.2f\n",
      r.ok ? 1 : 0, secs, static_cast<long long>(st.st_size), r.data.size(), before, peak,
      text_kb > 0 ? static_cast<double>(peak) / text_kb : 0.0,
      text_kb > 0 ? static_cast<double>(peak - before) / text_kb : 0.0);
  return r.ok ? 0 : 1;
}
