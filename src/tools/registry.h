// The one entry through which every tool call runs: `run_tool` carries out a call by its row and
// turns whatever goes wrong into a result.
//
// `run_tool` returns a TR for every outcome: a call without a row gives "Unknown tool: <name>",
// and any failure escaping an implementation becomes "Tool crash: <message>", a line feed and a
// trace of the steps that led to it. Only `Interrupted` (Ctrl+C) leaves it as an exception. The
// texts of a result are always valid UTF-8. Main thread only.
#pragma once

#include <string>

#include "platform/json_fwd.h"
#include "tools/tool_result.h"
#include "tools/tool_set.h"

namespace velkor {

// Runs `row` (nullptr: a tool nobody offers) for a call of `name`.
TR run_tool(const ToolRow* row, const std::string& name, const Json& args,
            const std::string& workdir);

// Runs the built-in tool `name` (tools/builtin_tools.h).
TR run_tool(const std::string& name, const Json& args, const std::string& workdir);

}  // namespace velkor
