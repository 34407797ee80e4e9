#include "driver/main_entry.h"

#include <cstdio>

#include "driver/cli.h"
#include "platform/settings.h"

namespace velkor {

int velkor_main(int argc, char** argv) {
  CliResult cli = parse_command_line(argc, argv);
  if (cli.kind == CliResult::Kind::error) {
    std::fputs(usage_text().c_str(), stderr);
    std::fprintf(stderr, "velkor: error: %s\n", cli.error.c_str());
    return 2;
  }
  if (cli.kind == CliResult::Kind::help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (cli.options.version) {
    std::printf("Velkor CLI v%s\n", VERSION.c_str());
    return 0;
  }
  // The interactive and task courses join here as the agent lands.
  return 0;
}

}  // namespace velkor
