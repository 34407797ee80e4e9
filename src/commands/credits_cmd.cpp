/*
 * Forwards the credits command to print_credits, ignoring agent and rest.
 */
#include "agent/agent.h"
#include "commands/table.h"
#include "term/screens.h"

namespace velkor {

void cmd_credits(Agent&, const std::string&) { print_credits(); }

}  // namespace velkor
