// Start-up of the approval of tool calls: the mode a run begins in, the rule files read before
// anything runs, and the one question about project rule files not yet approved. Main thread.
#pragma once

#include "agent/config.h"
#include "driver/cli.h"
#include "rules/judge.h"

namespace velkor {

class Agent;

// --approval, else approval= of the configuration (a value that is not a mode is reported and
// passed over), else ask at the prompt and never for a task that runs on its own (-p, piped),
// which has nobody to wait for. --no-confirm and confirm_destructive=false mean yolo unless
// --approval says otherwise: the caller turns the agent's confirmation off for them.
ApprovalMode start_up_mode(const ConfigMap& config, const CliOptions& opts, bool task_course);

// Reads the agent's rule files into its book. A file that does not read is printed as
// "<file>:<line>: <message>" and false returned: the program must not start without its rules.
bool load_agent_rules(Agent& agent);

// For each project rule file whose allow rules wait for approval: at the prompt, asks once
// whether to approve it (the answer is kept for this content); for a task, says that they are
// ignored. Never waits without a terminal.
void approve_project_rules(Agent& agent, bool can_ask);

}  // namespace velkor
