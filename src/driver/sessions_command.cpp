#include "driver/sessions_command.h"

#include <cstdio>
#include <string>

#include "agent/session_index.h"
#include "driver/conversation_list.h"
#include "driver/task_report.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/paths.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

const char* const kUsage = "usage: velkor sessions [-h] [--json] [workdir]\n";

int usage_error(const std::string& why) {
  std::fputs(kUsage, stderr);
  std::fprintf(stderr, "velkor sessions: error: %s\n", visible_name(why).c_str());
  return 2;
}

}  // namespace

bool is_sessions_command(int argc, char** argv) {
  return argc >= 2 && std::string(argv[1]) == "sessions";
}

int run_sessions_command(int argc, char** argv) {
  bool json = false;
  std::string dir = ".";
  bool have_dir = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(
          "\nThe recent conversations of a working directory (default: the current one).\n"
          "\noptions:\n  -h, --help  show this help message and exit\n"
          "  --json      one JSON object for scripts\n",
          stdout);
      return 0;
    }
    if (arg == "--json") {
      json = true;
    } else if (arg.starts_with("-") && arg != "-") {
      return usage_error("unrecognized arguments: " + arg);
    } else if (have_dir) {
      return usage_error("unrecognized arguments: " + arg);
    } else {
      dir = arg;
      have_dir = true;
    }
  }
  const std::string workdir = _resolve(current_dir(), dir);
  if (!is_directory(workdir)) {
    p(c(bRED, "Error: '" + visible_name(workdir) + "' is not a directory."));
    return 1;
  }
  const ConversationList list = conversations_of(workdir);
  if (json) return write_stdout_line(dump_wire(conversations_json(workdir, list))) ? 0 : 1;
  if (list.entries.empty()) {
    print_note("No conversations saved for " + visible_name(workdir) + ".");
    return 0;
  }
  std::vector<std::string> lines =
      conversation_lines(directory_title(workdir), list, false, COLS());
  lines.push_back("");
  print_lines(lines);
  return 0;
}

}  // namespace velkor
