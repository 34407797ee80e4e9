// Workspace browsing commands: listings, trees, file views, searches, git, the environment and
// system facts.
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

}  // namespace velkor
