// /config: shows the configuration file's settings or sets one of them.
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

void cmd_config(Agent& agent, const std::string& rest);

}  // namespace velkor
