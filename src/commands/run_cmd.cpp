#include "agent/agent.h"
#include "commands/table.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/text.h"
#include "term/style.h"

namespace velkor {

void cmd_run(Agent& agent, const std::string& rest) {
  if (strip(rest).empty()) {
    p(c(bRED, "  Usage: /run <command>"));
    return;
  }
  try {
    run_shell_on_terminal(rest, agent.workdir);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    p(c(bRED, "  Error: " + std::string(e.what())));
  }
}

}  // namespace velkor
