// The agent's side of hooks (hooks/hooks.h): where a session fires each event, what goes into the
// input, and what the answers do.
//
//   PreToolUse        a check (agent/checks.h) before every call: a hook's deny denies the call
//                     with its reason as the call's result, its ask is a question the approval
//                     mode answers as it answers the rules' (asked in "ask", denied in "never",
//                     yes in "auto" and "yolo"), its allow counts as any check's allow (it never
//                     overrides a rule's deny or ask); "continue": false denies the call too,
//                     with the stop reason.
//   PostToolUse       after a call ran and its result was shown: a block (exit 2 or "decision":
//                     "block") and additional context are added to what the model gets, as a note
//                     the user sees too.
//   UserPromptSubmit  before a task is sent: a block or "continue": false keeps it from the model
//                     (the turn fails with the reason, nothing joins the conversation); context
//                     is added to the message sent.
//   Stop              when a turn has ended (answered, or out of rounds). It cannot make the turn
//                     go on: a block is shown, not followed.
//   SessionStart      once the session is set up ("startup", or "resume" after --continue); its
//                     context goes with the first prompt sent.
//   SessionEnd        as the program ends.
//   PreCompact        before the conversation is compacted ("manual" or "auto"); a block stops
//                     the compaction.
//
// Every failed hook prints its line in yellow each time (through the agent's events, as a
// Warning), and so does every systemMessage. Text from hooks is shown with control characters made
// visible. All of this does nothing, at no cost, while the agent has no hooks. Main thread only;
// Ctrl+C while hooks run kills them and raises Interrupted.
#pragma once

#include <optional>
#include <string>

#include "agent/agent.h"
#include "agent/checks.h"

namespace velkor {

NamedCheck hook_check();

void run_post_tool_hooks(Agent& agent, const ToolCall& call, TR& result);

// The prompt goes ahead (nullopt), with any context added to `text`; or it is kept back and the
// turn's result is returned, already reported.
std::optional<TurnResult> run_prompt_hooks(Agent& agent, std::string& text);

void run_stop_hooks(Agent& agent);

// `source`: "startup" or "resume"; `reason`: why the session ends ("exit", "other").
void run_session_start_hooks(Agent& agent, const std::string& source);
void run_session_end_hooks(Agent& agent, const std::string& reason);

// For the compaction of the conversation: whether it may go ahead, and the hooks' reason when not.
struct CompactGate {
  bool go_ahead = true;
  std::string reason;
};
CompactGate run_pre_compact_hooks(Agent& agent, const std::string& trigger);

}  // namespace velkor
