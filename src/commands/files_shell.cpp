#include "commands/files_shell.h"

#include "agent/agent.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/text.h"
#include "term/report.h"

namespace velkor {

void cmd_run(Agent& agent, const std::string& rest) {
  if (strip(rest).empty()) {
    print_usage("/run <command>");
    return;
  }
  try {
    run_shell_on_terminal(rest, agent.workdir);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    print_error(e.what());
  }
}

std::vector<CommandRow> files_shell_rows() {
  return {
      {{"/run"}, cmd_run, ArgKind::free_text},
  };
}

}  // namespace velkor
