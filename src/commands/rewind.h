// /rewind: the files that tools and file commands changed, by turn, of this process and of every
// other one started in the same working directory, numbered from 1, and their restore to the state
// they had before a change, from the snapshot journals (tools/snapshots.h). It asks once before
// changing anything; files changed by someone else since the agent's last change are kept unless
// the answer is "all". The conversation is left alone (that is /undo). Main thread only.
#pragma once

#include <string>

#include "commands/table.h"

namespace velkor {

class Agent;

void cmd_rewind(Agent& agent, const std::string& rest);

}  // namespace velkor
