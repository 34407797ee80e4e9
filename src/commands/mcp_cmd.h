// /mcp: the tool servers of the session, their state and tools, and restart, disable and enable.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mcp/hub.h"

namespace velkor {

class Agent;

// The agent's tool-server hub; nullptr when no server is configured.
std::shared_ptr<McpHub> mcp_hub_of(const Agent& agent);

// The report lines of /mcp for `servers` (pure).
std::vector<std::string> mcp_report_lines(const std::vector<McpServerStatus>& servers);

void cmd_mcp(Agent& agent, const std::string& rest);

}  // namespace velkor
