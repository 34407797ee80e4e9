// The tool servers of a session, wired into the agent: the two server lists are read (their
// errors shown as warnings), project servers not yet approved are asked about when a terminal can
// answer (and left out with one warning otherwise), and the hub joins the agent as a tool source
// with its approval check and its progress shown in the tool spinner. The servers start when
// `start_mcp` is called: after the prompt is drawn in the interactive course, or before the task
// of a one-shot run, which then waits (at most the longest start-up time-out) for them to be
// ready so that the task can use their tools. Main thread only.
#pragma once

#include <memory>

#include "mcp/hub.h"

namespace velkor {

class Agent;

// nullptr when no server is configured; nothing is started yet.
std::shared_ptr<McpHub> install_mcp(Agent& agent, bool can_ask, ProcessRunner* runner = nullptr);

// Starts the servers; with `wait`, waits until none is starting (Ctrl+C ends the wait).
void start_mcp(McpHub& hub, bool wait);

}  // namespace velkor
