#include "agent/sandbox_check.h"

#include "agent/agent.h"
#include "agent/approval.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

// The program text a call runs, on one line, for the question.
std::string shown_program(const Json& args) {
  for (const char* key : {"command", "code"}) {
    if (args.is_object() && args.contains(key) && args[key].is_string()) {
      std::string text = args[key].get<std::string>();
      std::string first = text.substr(0, text.find('\n'));
      return visible_controls(cp_prefix(first, 120) + (first.size() < text.size() ? " …" : ""));
    }
  }
  return "?";
}

std::string question(const std::string& title, const std::string& name, const std::string& shown) {
  return c(bYLW, BOLD, "\n  ⚠  " + title + ": ") + c(bRED, BOLD, name) +
         c(bBLK, "  " + shown + "\n") + c(bBLK, "  Confirm? [") + c(bGRN, "y") + c(bBLK, "/") +
         c(bRED, "N") + c(bBLK, "] ");
}

bool asks_to_leave(const PendingCall& pending) {
  const Json& args = pending.call.arguments;
  return pending.call.name == "run_command" && args.is_object() && args.contains("sandbox") &&
         args["sandbox"].is_boolean() && !args["sandbox"].get<bool>();
}

// What the model gets in a mode that never asks, shown as the approval check shows its own.
CheckVerdict needs_approval(const std::string& why) {
  CheckVerdict v = CheckVerdict::deny(kNeedsApproval, "needs approval");
  v.label = "needs approval";
  v.detail = why;
  return v;
}

}  // namespace

std::string outside_sandbox_question(const std::string& name, const std::string& shown) {
  return question("Outside the sandbox", name, shown);
}

std::string no_sandbox_question(const std::string& name, const std::string& shown) {
  return question("No sandbox", name, shown);
}

CheckVerdict sandbox_check(const PendingCall& pending) {
  Sandbox* sandbox = pending.agent.sandbox.get();
  // Only the built-in rows that start programs go through the sandbox.
  if (!sandbox || !sandbox->on() || pending.row.tool_class != ToolClass::shell ||
      !pending.row.origin.empty())
    return CheckVerdict::allow();
  const ApprovalMode mode = effective_approval(pending.agent);
  const std::string shown = shown_program(pending.call.arguments);
  if (asks_to_leave(pending)) {
    // Whatever the mode lets through unasked, this is asked; a mode that never asks denies it.
    if (mode == ApprovalMode::never) return needs_approval("running outside the sandbox");
    return CheckVerdict::ask(outside_sandbox_question(pending.call.name, shown),
                             "User declined to run this command outside the sandbox.", "sandbox");
  }
  if (!sandbox->unavailable()) return CheckVerdict::allow();
  if (auto warning = sandbox->take_unavailable_warning())
    pending.agent.emit(Warning{"  ⚠  " + visible_controls(*warning)});
  if (sandbox->settings.required) {
    return CheckVerdict::deny("Refused: sandbox_required=true and no sandbox works here (" +
                                  sandbox->unavailable_reason() + ")",
                              "sandbox");
  }
  // An unconfined run needs approval as any other call that does: the mode has its say.
  Judgement unconfined;
  unconfined.decision = Decision::ask;
  switch (decide_with_mode(unconfined, mode)) {
    case Decision::allow:
      return CheckVerdict::allow();
    case Decision::deny:
      return needs_approval("running without a sandbox");
    case Decision::ask:
      break;
  }
  return CheckVerdict::ask(no_sandbox_question(pending.call.name, shown),
                           "User declined to run this without a sandbox.", "sandbox");
}

}  // namespace velkor
