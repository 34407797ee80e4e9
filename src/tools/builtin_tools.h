// The 21 built-in tools, as one table: schema, implementation, display, class and snapshotting of
// each, in the order the model sees them.
#pragma once

#include "tools/tool_set.h"

namespace velkor {

// A new set holding the built-in rows, for an agent to own and extend.
ToolSet builtin_tool_set();

// One shared set of the built-in rows, built at first use, for lookups that need no agent (a tool
// run by a command, the recovery of calls written into reply text before an agent exists).
const ToolSet& builtin_tools();

}  // namespace velkor
