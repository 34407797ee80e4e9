// The tool registry: the 21 schemas offered to the model, the table from tool name to
// implementation, the tools that need the user's confirmation, and `run_tool`, the one entry
// through which every tool call runs.
//
// `run_tool` returns a TR for every outcome: an unknown name gives "Unknown tool: <name>", and any
// failure escaping an implementation becomes "Tool crash: <message>", a line feed and a trace of
// the steps that led to it. Only `Interrupted` (Ctrl+C) leaves it as an exception. The texts of a
// result are always valid UTF-8. Main thread only.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/json_text.h"
#include "tools/tool_result.h"

namespace velkor {

using ToolImpl = TR (*)(const Json& args, const std::string& workdir);

// The 21 schemas as a JSON array, built once, in the order the model sees them.
const Json& TOOL_DEFS();

// Tool name to implementation, in the order of TOOL_DEFS.
const std::vector<std::pair<std::string, ToolImpl>>& TOOL_IMPLS();
ToolImpl find_tool_impl(const std::string& name);  // nullptr when unknown
bool is_tool_name(const std::string& name);

inline const std::set<std::string> DESTRUCTIVE_TOOLS = {"delete_path", "move_path"};

TR run_tool(const std::string& name, const Json& args, const std::string& workdir);

}  // namespace velkor
