// /rules and /approval: the approval rules in force and the mode that decides questions.
//   /rules          lists every rule with its file and line, its decision and what it names
//   /rules trust    approves the project rule files as they are now, so their allow rules apply
//   /rules reload   reads the three files again (a file that does not read leaves the rules as
//                   they were, with its message)
//   /approval       shows the mode; /approval MODE sets it (ask, auto, never, yolo)
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

void cmd_rules(Agent& agent, const std::string& rest);
void cmd_approval(Agent& agent, const std::string& rest);

// The words /rules and /approval take, for completion.
std::vector<std::string> rules_actions();
std::vector<std::string> approval_modes();

}  // namespace velkor
