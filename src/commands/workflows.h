// AI workflow commands: canned tasks sent through the turn loop, and direct model jobs under a
// spinner (plans, memory, compaction).
//
// Canned tasks (/review, /explain, /test, /debug, /commit, and /ask without tools) are turns like
// a typed task: they count as turns and add to the token counters. The model jobs (/plan,
// /remember, /compact) call the model outside the conversation; each either makes its whole change
// or none: a failed call, a blank summary, a failed save or Ctrl+C leaves the plan, the
// conversation and the memory as they were (Ctrl+C passes out as Interrupted).
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

void cmd_plan(Agent& agent, const std::string& rest);
void cmd_planstatus(Agent& agent, const std::string& rest);
void cmd_review(Agent& agent, const std::string& rest);
void cmd_explain(Agent& agent, const std::string& rest);
void cmd_test(Agent& agent, const std::string& rest);
void cmd_debug(Agent& agent, const std::string& rest);
void cmd_commit(Agent& agent, const std::string& rest);
void cmd_ask(Agent& agent, const std::string& rest);
void cmd_remember(Agent& agent, const std::string& rest);
void cmd_memory(Agent& agent, const std::string& rest);
void cmd_compact(Agent& agent, const std::string& rest);

}  // namespace velkor
