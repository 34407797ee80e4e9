// /hooks: the hooks in force (event, matcher, command, the settings file each comes from and its
// last result), and what was not loaded or not approved.
#pragma once

#include <string>

#include "commands/table.h"

namespace velkor {

class Agent;

void cmd_hooks(Agent& agent, const std::string& rest);

}  // namespace velkor
