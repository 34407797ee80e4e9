// What a hook's process said, read by the rules of the format other agents use.
//
// Exit 0: standard output that begins with "{" must be one JSON object whose known members have
// the right types:
//   "decision"            "approve"/"allow", "block"/"deny" or "ask", with "reason"
//   "hookSpecificOutput"  {"permissionDecision": "allow" | "deny" | "ask",
//                          "permissionDecisionReason": "…", "additionalContext": "…"}
//   "continue": false with "stopReason"; "systemMessage"; "additionalContext"
// (the specific permission decision wins over "decision"); other members are passed over. Other
// output is plain text: context for UserPromptSubmit and SessionStart, passed over elsewhere.
// Exit 2: the hook blocks; standard error is the reason. Anything else is a failure: another exit
// code, a signal, a time-out, output past the limit, JSON that is malformed or wrongly typed, a
// process that could not be started.
//
// Texts are kept as the hooks wrote them (made valid UTF-8); showing them safely is the caller's
// part. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "hooks/hook_config.h"
#include "hooks/hook_process.h"

namespace velkor {

enum class HookDecision { none, allow, ask, deny };

struct HookOutcome {
  bool failed = false;
  std::string failure;  // failed: "timeout 60 s", "exit 1: …", "output is not valid JSON: …"
  HookDecision decision = HookDecision::none;
  std::string reason;  // deny and ask; empty after an exit 2 with nothing on standard error
  std::string context;
  std::string system_message;
  bool stop = false;  // "continue": false
  std::string stop_reason;
};

HookOutcome read_hook_outcome(HookEvent event, const HookProcessResult& run, double timeout_secs);

// "60", "0.5", "1.25": a number of seconds as people write it.
std::string seconds_text(double secs);

}  // namespace velkor
