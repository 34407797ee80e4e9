// The 21 built-in tools, as one table: schema, implementation, display, class and snapshotting of
// each, in the order the model sees them.
#pragma once

#include <memory>

#include "tools/tool_set.h"

namespace velkor {

class Sandbox;

// A new set holding the built-in rows, for an agent to own and extend; run_command and run_python
// run in `sandbox` (none: unconfined).
ToolSet builtin_tool_set(std::shared_ptr<Sandbox> sandbox = nullptr);

// One shared set of the built-in rows, built at first use, for lookups that need no agent (a tool
// run by a command, the recovery of calls written into reply text before an agent exists).
const ToolSet& builtin_tools();

}  // namespace velkor
