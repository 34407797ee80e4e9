// /last: the whole output of the last tool call, which the tool display showed collapsed.
#include <cstdlib>

#include "agent/agent.h"
#include "agent/context.h"
#include "commands/browsing.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

// The pager's shell line: PAGER when it is set, else "less -R" when less is installed; empty
// when there is none.
std::string pager_line() {
  const char* pager = std::getenv("PAGER");
  if (pager && *pager) return pager;
  return find_program("less").empty() ? "" : "less -R";
}

void print_output(const std::string& shown) {
  std::string text = "\n";
  for (std::string_view line : split_line_views(shown)) text += "  " + std::string(line) + "\n";
  out_write(text + "\n");
  out_flush();
}

// The content of the conversation's last tool message: the whole output the model got. Kept
// there already, so no second copy of a large output is held for this command.
const Json* last_tool_message(const Agent& agent) {
  for (auto it = agent.messages.rbegin(); it != agent.messages.rend(); ++it)
    if (it->is_object() && it->value("role", "") == "tool") return &*it;
  return nullptr;
}

}  // namespace

void cmd_last(Agent& agent, const std::string&) {
  const Json* message = last_tool_message(agent);
  if (!message) {
    print_note("No tool has run yet.");
    return;
  }
  const std::string shown = visible_controls(content_text(*message));
  const std::string pager = is_terminal(1) ? pager_line() : "";
  if (pager.empty()) return print_output(shown);
  // The pager reads the text from a file of the program's own, named to the shell as $0 so that
  // no quoting can go wrong.
  ScratchDir scratch;
  const std::string file = scratch.path() + "/last-output.txt";
  write_file_atomic(file, shown + "\n", WriteOptions{.owner_only = true});
  ProcessOptions opts;
  opts.cwd = agent.workdir;
  opts.mode = OutputMode::terminal;
  run_process({"/bin/sh", "-c", pager + " < \"$0\"", file}, opts);
}

}  // namespace velkor
