// Agent: the one working session (conversation, working directory, project memory, counters and
// switches) and `chat`, one user turn: model call with streamed echo, re-print as Markdown, tool
// rounds, until the model answers without tool calls or MAX_LOOPS rounds are used.
// Main thread only. ChatMessage values are JSON objects in the chat-completion message format;
// messages loaded from elsewhere keep any members they carry and are sent unchanged.
#pragma once

#include <chrono>
#include <string>

#include "agent/memory.h"
#include "platform/json_text.h"
#include "provider/api_client.h"
#include "provider/tool_call.h"

namespace velkor {

using ChatMessage = Json;

inline constexpr int MAX_LOOPS = 50;

class Agent {
 public:
  explicit Agent(const std::string& dir);

  std::string workdir;
  Json messages = Json::array();
  ProjectMemory memory;
  long total_tools = 0;
  long total_turns = 0;
  std::chrono::system_clock::time_point session_start;
  bool _confirm_destructive = true;
  Json _plan_steps = Json::array();
  // Stall time-out and retry waits of model calls; tests shorten them.
  ApiOptions api_options;

  // One system message with the current date, working directory and memory.
  Json _sys() const;
  void _resp_header(double elapsed) const;
  // Asks before a destructive tool call; false on "no", end of input or Ctrl+C.
  bool _confirm(const std::string& name, const Json& args);
  // One turn. An interrupt of the model call ends the turn here; an interrupt anywhere else
  // passes out (after every tool call of the round has its answer in the conversation).
  void chat(const std::string& user_text, bool use_tools = true);
};

// The chat-completion entries of a tool request: id, type "function", name and wire-form arguments.
Json tool_call_entries(const std::vector<ToolCall>& calls);

}  // namespace velkor
