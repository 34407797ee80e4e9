// Conversation commands: clearing, listing and taking back the conversation, its context usage, the
// session's counters, and the confirmation and folding switches.
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

}  // namespace velkor
