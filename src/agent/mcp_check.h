// The approval of calls of tools from tool servers (rows whose origin starts with "mcp:"): a tool
// its server marks read-only (annotations readOnlyHint true, destructiveHint not true) runs; any
// other asks before it runs, unless the agent's confirmation is off (--no-confirm, /noconfirm) or
// the server's entry says "approval": "never-ask". A run without a terminal never waits: the
// question is declined at once (agent/checks.h). Rows of other origins are not this check's
// concern. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "agent/checks.h"

namespace velkor {

// Whether the rows of an origin ("mcp:<server>") run without a question.
using NeverAskLookup = std::function<bool(const std::string& origin)>;

NamedCheck mcp_approval_check(NeverAskLookup never_ask);

// The question, e.g. "\n  🔌 MCP tool: mcp__everything__echo  {"message": "hi"}\n  Allow? [y/N] ",
// styled.
std::string mcp_question(const std::string& name, const Json& args);

}  // namespace velkor
