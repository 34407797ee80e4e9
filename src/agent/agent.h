// Agent: the one working session (conversation, working directory, project memory, settings,
// counters and switches) and `chat`, one user turn: model call with streamed echo, re-print as
// Markdown, tool rounds, until the model answers without tool calls or MAX_LOOPS rounds are used.
// Main thread only. ChatMessage values are JSON objects in the chat-completion message format;
// messages loaded from elsewhere keep any members they carry and are sent unchanged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/autosave.h"
#include "agent/checks.h"
#include "agent/context.h"
#include "agent/conversation.h"
#include "agent/events.h"
#include "agent/instructions.h"
#include "agent/memory.h"
#include "agent/model_client.h"
#include "agent/session_lock.h"
#include "agent/settings.h"
#include "platform/json_text.h"
#include "provider/tool_call.h"
#include "rules/judge.h"
#include "rules/rule_book.h"
#include "tools/sandbox_policy.h"
#include "tools/snapshots.h"
#include "tools/tool_set.h"
#include "tools/tool_source.h"

namespace velkor {

class Hooks;

using ChatMessage = Json;

inline constexpr int MAX_LOOPS = 50;

// What one turn produced: for `answered` the answer is `text`, for `failed` the message is
// `error` (already reported); `interrupted` means Ctrl+C during the model call ended the turn.
struct TurnResult {
  using Outcome = TurnOutcome;
  Outcome outcome = Outcome::answered;
  std::string text;
  std::string error;
};

class Agent {
 public:
  // `client` defaults to the configured provider. The agent starts with the built-in tools, the
  // approval of calls as its one check (no rules read yet: the defaults alone), questions asked on
  // the terminal and the terminal display as its event sink.
  explicit Agent(const std::string& dir, Settings settings = default_settings(),
                 std::shared_ptr<ModelClient> client = nullptr);
  // The display and the checks refer to the agent they were made for.
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  std::string workdir;
  // The conversation, without the system prompt.
  Conversation messages;
  ProjectMemory memory;
  Settings settings;
  // The project instruction files for `workdir`, found at creation and again after /cd.
  ProjectInstructions instructions;
  long total_tools = 0;
  long total_turns = 0;
  std::chrono::system_clock::time_point session_start;
  // Off (--no-confirm, /noconfirm): every call runs but what deny rules stop, as in yolo mode.
  bool _confirm_destructive = true;
  // How calls that need approval are decided (agent/approval.h), and the rules that say which do.
  ApprovalMode approval_mode = ApprovalMode::ask;
  std::shared_ptr<RuleBook> rules;
  Json _plan_steps = Json::array();
  std::shared_ptr<ModelClient> client;
  // How the commands and programs that tools and commands run are confined (from
  // settings.sandbox at the start; /sandbox changes it).
  std::shared_ptr<Sandbox> sandbox;
  // The tools offered to the model; the next request carries the set as it is then.
  ToolSet tools;
  // Offer more tools while the program runs (tool servers); brought into `tools` before each
  // model request and when the prompt is drawn (sync_tool_sources).
  std::vector<std::shared_ptr<ToolSource>> tool_sources;
  // Run in order before every call of a tool the set holds (agent/checks.h).
  std::vector<NamedCheck> checks;
  std::shared_ptr<Asker> asker;
  // Whether the tools of a tool server's origin ("mcp:<name>") run without a question: its entry
  // says "approval": "never-ask". Empty: none does.
  std::function<bool(const std::string& origin)> origin_never_asks;
  // Everything a turn reports goes here (agent/events.h).
  std::shared_ptr<EventSink> events;
  // The user's programs run at the edges of turns and tool calls (agent/hook_calls.h); none when
  // no hook is configured.
  std::shared_ptr<Hooks> hooks;
  // The prior states of the files that tools and file commands changed, for /rewind.
  std::shared_ptr<SnapshotJournal> snapshots;
  // The text of the last reply printed with a planning section folded; empty when the last
  // printed reply showed everything.
  std::string last_folded_reply;
  // Where every turn's end writes the conversation (see agent/autosave.h); empty: nowhere.
  std::string autosave_file;
  // The working directory given at start-up, in the process that keeps its conversations (empty
  // in one that does not): each write then works out `autosave_file` from it and the id, again
  // whenever the id has changed (the name is a digest, and the digest library is not loaded
  // before it is needed), and marks the conversation open in this process (`lock`).
  std::string autosave_for;
  // The conversation's id, a random UUID; empty until ensure_session_id() makes it, at the first
  // turn at the latest. A conversation loaded from a file brings its own; a new id (a fork, a
  // conversation loaded from a bare list) makes the next write go to a file of its own.
  std::string session_id;
  // This process's mark on the conversation it has open (agent/session_lock.h).
  ConversationLock lock;

  // One system message with the current date, working directory, instructions and memory.
  Json _sys() const;
  // The active model's context window in tokens (MODEL_CTX of the model id).
  long context_window() const;
  // What the next request would carry: the system prompt and the conversation, long tool results
  // cut when it is large. The request (referring to the conversation, valid until it changes),
  // and its size measured without building it.
  Request request_list() const;
  RequestSize next_request_size() const;
  // Finds the instruction files for the working directory again (after /cd, or once /init wrote
  // one). Returns what the user should be told, one line each without styling.
  std::vector<std::string> rediscover_instructions();
  void _resp_header(double elapsed) const;
  // One turn. An error or an interrupt of the model call ends the turn here (reported, and
  // returned); an interrupt anywhere else passes out, after every tool call of the round has its
  // answer in the conversation. Everything it has to say goes to `events`.
  TurnResult chat(const std::string& user_text, bool use_tools = true);
  // `session_id`, made first when it is empty.
  const std::string& ensure_session_id();
  // Writes the conversation to `autosave_file` when it is set: at the end of every turn, and
  // after every command that changes the conversation. What was added since the last write is
  // appended; an edited conversation is written whole (agent/autosave.h). A failure prints one
  // warning, and no more until a write has succeeded again; nothing is raised.
  void autosave();
  // The conversation `session_id` goes on being written to `path`, where it was read from (an
  // autosave of the earlier form, named without an id), until its id changes.
  void keep_autosave_in(const std::string& path);

  void emit(const TurnEvent& event) const { events->on(event); }

 private:
  AutosaveJournal autosave_journal_;
  bool autosave_failing_ = false;
  std::string autosave_file_id_;  // the id `autosave_file` was worked out for
};

// Brings the rows of every tool source into the agent's set; the lines the sources have for the
// user are returned (each once).
std::vector<std::string> sync_tool_sources(Agent& agent);

// The chat-completion entries of a tool request: id, type "function", name and wire-form arguments.
Json tool_call_entries(const std::vector<ToolCall>& calls);

}  // namespace velkor
