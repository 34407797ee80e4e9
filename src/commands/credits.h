// /credits: the credits screen.
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

void cmd_credits(Agent& agent, const std::string& rest);

}  // namespace velkor
