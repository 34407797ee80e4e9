// The project instruction commands: /instructions shows the files in use (agent/instructions.h)
// with their sizes, what the budget cut and their text as the model gets it (controls shown as
// stand-ins); /init asks the model, as a canned task with tools, to write an AGENTS.md at the
// repository root when there is none, and takes it into use. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;
class ProjectInstructions;

void cmd_instructions(Agent& agent, const std::string& rest);
void cmd_init(Agent& agent, const std::string& rest);

// The lines /instructions prints.
std::vector<std::string> instructions_lines(const ProjectInstructions& instructions);
// The canned task of /init for a repository rooted at `root`.
std::string init_prompt(const std::string& root);

}  // namespace velkor
