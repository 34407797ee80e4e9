/*
 * Maps the /credits command word to a handler that prints the credits screen.
 */
#include "commands/credits.h"

#include "term/screens.h"

namespace velkor {

void cmd_credits(Agent&, const std::string&) { print_credits(); }

std::vector<CommandRow> credits_rows() {
  return {
      {{"/credits"}, cmd_credits, ArgKind::none},
  };
}

}  // namespace velkor
