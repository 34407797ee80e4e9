// File and shell commands: the working directory, files put into the conversation, file
// operations, shell command lines, Python snippets and the project's imports.
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

// Runs a shell command line in the agent's working directory with the terminal attached; also
// serves lines that start with "!".
void cmd_run(Agent& agent, const std::string& rest);

}  // namespace velkor
