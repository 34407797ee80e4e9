// The approval of the agent's tool calls: the agent's rules and the defaults judge each call
// (rules/judge.h) — a tool server's tool asks by default unless its server marks it read-only or
// its entry says "never-ask" — the approval mode turns questions into answers where it says so,
// and what is left to ask is asked — the destructive defaults with the destructive confirmation,
// everything else with a question that says why. The answers "a" and "d" write a rule into
// .velkor/rules.local.json (rules/remember.h). The check itself is `confirm_destructive`
// (agent/checks.h). Main thread only.
#pragma once

#include <string>

#include "platform/json_fwd.h"
#include "rules/judge.h"

namespace velkor {

class Agent;

// The mode in force: yolo while the destructive confirmation is off, else the agent's mode.
ApprovalMode effective_approval(const Agent& agent);

// Sets the agent's mode; the destructive confirmation comes back on, so the mode is what holds.
void set_approval(Agent& agent, ApprovalMode mode);

// What the model gets for a call that needed approval in a mode that never asks.
inline constexpr const char* kNeedsApproval = "denied by policy: needs approval";

// The question for a call that needs approval for a reason other than the destructive defaults,
// e.g. "\n  ⚠  Needs approval: run_command  git push\n  pushes leave the machine
// (.velkor/rules.json:3)\n  Confirm? [y/N/a/d] ", styled.
std::string approval_question(const std::string& name, const Json& args, const Judgement& j);

// The question for a call of a tool server's tool that its server does not mark read-only, e.g.
// "\n  🔌 MCP tool: mcp__everything__echo  {"message": "hi"}\n  Confirm? [y/N/a/d] ", styled.
std::string tool_server_question(const std::string& name, const Json& args);

}  // namespace velkor
