// Agent: the one working session (conversation, working directory, project memory, settings,
// counters and switches) and `chat`, one user turn: model call with streamed echo, re-print as
// Markdown, tool rounds, until the model answers without tool calls or MAX_LOOPS rounds are used.
// Main thread only. ChatMessage values are JSON objects in the chat-completion message format;
// messages loaded from elsewhere keep any members they carry and are sent unchanged.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent/memory.h"
#include "agent/model_client.h"
#include "agent/settings.h"
#include "platform/json_text.h"
#include "provider/tool_call.h"
#include "tools/snapshots.h"

namespace velkor {

using ChatMessage = Json;

inline constexpr int MAX_LOOPS = 50;

// What one turn produced.
struct TurnResult {
  enum class Outcome {
    answered,     // the model answered without tool calls; `text` is the answer
    failed,       // the model call failed; `error` is its message (already printed)
    interrupted,  // Ctrl+C during the model call ended the turn
    loop_limit,   // MAX_LOOPS rounds all asked for tools
  };
  Outcome outcome = Outcome::answered;
  std::string text;
  std::string error;
};

class Agent {
 public:
  // `client` and `tools` default to the configured provider and the tool registry.
  explicit Agent(const std::string& dir, Settings settings = default_settings(),
                 std::shared_ptr<ModelClient> client = nullptr,
                 std::shared_ptr<ToolRunner> tools = nullptr);

  std::string workdir;
  Json messages = Json::array();
  ProjectMemory memory;
  Settings settings;
  long total_tools = 0;
  long total_turns = 0;
  std::chrono::system_clock::time_point session_start;
  bool _confirm_destructive = true;
  Json _plan_steps = Json::array();
  std::shared_ptr<ModelClient> client;
  std::shared_ptr<ToolRunner> tools;
  // The prior states of the files that tools and file commands changed, for /rewind.
  std::shared_ptr<SnapshotJournal> snapshots;
  // The text of the last reply printed with a planning section folded; empty when the last
  // printed reply showed everything.
  std::string last_folded_reply;
  // Where every turn's end writes the conversation (see agent/autosave.h); empty: nowhere.
  std::string autosave_file;
  // When `autosave_file` is empty, the working directory whose autosave file the first write
  // works out: its name is a digest, and the digest library is not loaded before it is needed.
  std::string autosave_for;
  // Turns print no spinner, live echo, rendered reply, tool display or context bar, only their
  // warnings and errors (for a run whose output a script reads).
  bool quiet = false;

  // One system message with the current date, working directory and memory.
  Json _sys() const;
  void _resp_header(double elapsed) const;
  // Asks before a destructive tool call; false on "no", end of input or Ctrl+C.
  bool _confirm(const std::string& name, const Json& args);
  // One turn. An error or an interrupt of the model call ends the turn here (reported, and
  // returned); an interrupt anywhere else passes out, after every tool call of the round has its
  // answer in the conversation.
  TurnResult chat(const std::string& user_text, bool use_tools = true);
  // Writes the conversation to `autosave_file` when it is set. A failure prints one warning, and
  // no more until a write has succeeded again; nothing is raised.
  void autosave();

 private:
  bool autosave_failing_ = false;
};

// Prints a reply as rendered Markdown (control characters made visible), its planning sections
// folded when `fold` and the setting ask for it; records on `agent` whether anything was folded.
void print_reply(Agent& agent, const std::string& text, bool fold = true);

// The chat-completion entries of a tool request: id, type "function", name and wire-form arguments.
Json tool_call_entries(const std::vector<ToolCall>& calls);

}  // namespace velkor
