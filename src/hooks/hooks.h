// The hooks in force for one session: which of them an event runs, running them together, and the
// one answer they give.
//
// An event runs every hook of that event whose matcher takes one of its subjects (a tool call's
// common name and Velkor's own), each command once even when several entries name it. The input
// is one JSON object (hook_input below, plus the event's own members) written to each hook's
// standard input; the environment is the program's with VELKOR_PROJECT_DIR and CLAUDE_PROJECT_DIR
// set to the working directory, which is also the hooks' current directory.
//
// The answers merge strictest first: any deny wins, then any ask, then any allow, whatever order
// the hooks finished in; the reasons of the hooks that gave the winning answer are joined. A hook
// that fails never fails silently: its line ("hook <command> failed (timeout 60 s): the call went
// ahead") is in `failures` every time, and with onFailure "block" it counts as a deny with that
// line (saying "the call was denied") as its reason.
//
// Each hook keeps the text of its last result for /hooks. A Hooks object is owned by the agent;
// main thread only. With no hook of an event, firing it costs a look at one flag.
#pragma once

#include <string>
#include <vector>

#include "hooks/hook_config.h"
#include "hooks/hook_outcome.h"
#include "hooks/hook_process.h"
#include "platform/json_text.h"

namespace velkor {

struct HookEntry {
  HookCommand command;
  std::string last;  // the last result; empty before the first run
  bool last_failed = false;
};

struct HookVerdict {
  HookDecision decision = HookDecision::none;
  std::string reason;  // deny and ask: the reasons (a generic one for a hook that gave none)
  std::string by;      // "hook <command>" of the first hook that gave the decision
  std::vector<std::string> failures;  // one line per failed hook, unstyled
  std::vector<std::string> messages;  // "hook <command>: <systemMessage>", unstyled
  std::string context;                // additional context for the model, joined
  bool stop = false;                  // a hook said "continue": false
  std::string stop_reason;
  int ran = 0;  // hooks run
};

class Hooks {
 public:
  explicit Hooks(std::vector<HookCommand> commands, HookStarter start = {});

  bool any(HookEvent event) const { return any_[static_cast<int>(event)]; }
  // Runs the event's hooks that match one of `subjects` (every hook of it when there are none).
  // Raises Interrupted on Ctrl+C, the hooks killed.
  HookVerdict fire(HookEvent event, const std::vector<std::string>& subjects, const Json& input,
                   const std::string& workdir);

  const std::vector<HookEntry>& entries() const { return entries_; }

  // What was not loaded (errors in settings files, project hooks not approved), for /hooks.
  std::vector<std::string> notes;
  // Context from SessionStart hooks, for the next prompt sent.
  std::string pending_context;

 private:
  std::vector<HookEntry> entries_;
  HookStarter start_;
  bool any_[std::size(kHookEvents)] = {};
};

// The members every event's input has: session_id, cwd and hook_event_name.
Json hook_input(HookEvent event, const std::string& session_id, const std::string& cwd);

// "hook <command> failed (<why>)", followed by what happened instead where the event has a say.
std::string hook_failure_line(const HookCommand& hook, const std::string& why);

}  // namespace velkor
