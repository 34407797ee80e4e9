// AI workflow commands: canned tasks sent through the turn loop, and direct model jobs under a
// spinner (plans, memory, compaction).
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

}  // namespace velkor
