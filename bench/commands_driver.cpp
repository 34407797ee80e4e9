// Runs one slash command for the benchmark script and reports its time, the size of what it
// printed and the peak memory of the process: commands_driver <command> <workdir> [rest].
// The printed text is counted, not shown.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/agent.h"
#include "commands/table.h"
#include "peak_memory.h"
#include "term/style.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <command> <workdir> [rest]\n", argv[0]);
    return 2;
  }
  velkor::CommandHandler handler = velkor::find_command(argv[1]);
  if (!handler) {
    std::fprintf(stderr, "no such command: %s\n", argv[1]);
    return 2;
  }
  velkor::Agent agent(argv[2]);
  std::size_t bytes = 0, lines = 0;
  velkor::set_output_sink([&](std::string_view s) {
    bytes += s.size();
    for (char ch : s) lines += ch == '\n';
  });
  auto start = std::chrono::steady_clock::now();
  handler(agent, argc == 4 ? argv[3] : "");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  velkor::set_output_sink({});
  std::printf("seconds=%.3f lines=%zu bytes=%zu maxrss_kb=%ld\n", secs, lines, bytes,
              peak_rss_kb());
  return 0;
}
