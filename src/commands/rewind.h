// /rewind: the files that tools and file commands changed, by turn, and their restore to the state
// they had before a turn, from the snapshot journal of the agent (tools/snapshots.h). It asks once
// before changing anything; files changed by someone else since the agent's last change are kept
// unless the answer is "all". The conversation is left alone (that is /undo). Main thread only.
#pragma once

#include <string>

#include "commands/table.h"

namespace velkor {

class Agent;

void cmd_rewind(Agent& agent, const std::string& rest);

}  // namespace velkor
