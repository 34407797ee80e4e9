#include "agent/hook_calls.h"

#include <utility>

#include "agent/approval.h"
#include "hooks/hooks.h"
#include "hooks/tool_names.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

// The most of a call's result that a PostToolUse hook is handed.
constexpr std::size_t kMaxResponseBytes = std::size_t{1} << 20;
constexpr std::size_t kQuestionReasonChars = 300;

Hooks* hooks_for(const Agent& agent, HookEvent event) {
  return agent.hooks && agent.hooks->any(event) ? agent.hooks.get() : nullptr;
}

// What every hook run says to the user: its failures and its messages, one yellow line each.
void report(const Agent& agent, const HookVerdict& v) {
  for (const auto& line : v.failures) agent.emit(Warning{"  ⚠  " + visible_name(line)});
  for (const auto& message : v.messages) agent.emit(Warning{"  ⚠  " + visible_controls(message)});
}

Json tool_input(HookEvent event, const Agent& agent, const ToolCall& call,
                std::vector<std::string>& subjects) {
  CommonCall common = common_call(call.name, call.arguments, agent.workdir);
  Json in = hook_input(event, agent.session_id, agent.workdir);
  in["tool_name"] = common.name;
  in["tool_input"] = std::move(common.input);
  in["tool_use_id"] = call.id;
  in["velkor_tool_name"] = call.name;
  in["velkor_tool_input"] = call.arguments;
  subjects = {common.name, call.name};
  return in;
}

HookVerdict fire_for_call(Hooks& hooks, HookEvent event, const Agent& agent, const ToolCall& call,
                          const TR* result = nullptr) {
  std::vector<std::string> subjects;
  Json in = tool_input(event, agent, call, subjects);
  if (result) {
    Json response = Json::object();
    response["success"] = result->ok;
    response["output"] = result->data.size() > kMaxResponseBytes
                             ? result->data.substr(0, kMaxResponseBytes)
                             : result->data;
    in["tool_response"] = std::move(response);
  }
  HookVerdict v = hooks.fire(event, subjects, in, agent.workdir);
  report(agent, v);
  return v;
}

std::string stop_text(const HookVerdict& v) {
  return v.stop_reason.empty() ? "a hook stopped it" : v.stop_reason;
}

std::string ask_question(const ToolCall& call, const HookVerdict& v) {
  std::string reason = cp_prefix(join(split_ws(v.reason), " "), kQuestionReasonChars);
  return c(bYLW, BOLD, "\n  ⚠  Hook check: ") + c(bRED, BOLD, visible_name(call.name)) +
         c(bBLK, "  " + visible_name(reason) + "\n") + c(bBLK, "  Confirm? [") + c(bGRN, "y") +
         c(bBLK, "/") + c(bRED, "N") + c(bBLK, "] ");
}

CheckVerdict pre_tool_verdict(const PendingCall& pending) {
  Hooks* hooks = hooks_for(pending.agent, HookEvent::pre_tool_use);
  if (!hooks) return CheckVerdict::allow();
  HookVerdict v = fire_for_call(*hooks, HookEvent::pre_tool_use, pending.agent, pending.call);
  if (v.decision == HookDecision::deny) return CheckVerdict::deny(v.reason, v.by);
  if (v.stop) return CheckVerdict::deny(stop_text(v), "hook");
  if (v.decision != HookDecision::ask) return CheckVerdict::allow();
  // A hook's question is answered by the approval mode as any other question is.
  switch (effective_approval(pending.agent)) {
    case ApprovalMode::ask:
      return CheckVerdict::ask(ask_question(pending.call, v), "User declined.", v.by);
    case ApprovalMode::never: {
      CheckVerdict denied = CheckVerdict::deny(kNeedsApproval, v.by);
      denied.label = "needs approval";
      denied.detail = v.by + ": " + v.reason;
      return denied;
    }
    case ApprovalMode::automatic:
    case ApprovalMode::yolo:
      break;
  }
  return CheckVerdict::allow();
}

}  // namespace

NamedCheck hook_check() { return {"hooks", pre_tool_verdict}; }

void run_post_tool_hooks(Agent& agent, const ToolCall& call, TR& result) {
  Hooks* hooks = hooks_for(agent, HookEvent::post_tool_use);
  if (!hooks) return;
  HookVerdict v = fire_for_call(*hooks, HookEvent::post_tool_use, agent, call, &result);
  std::string note;
  if (v.decision == HookDecision::deny) note = v.by + ": " + v.reason;
  if (v.stop) note += (note.empty() ? "" : "\n") + std::string("hook: ") + stop_text(v);
  if (!note.empty()) {
    agent.emit(Warning{"  ⚠  " + visible_controls(note)});
    result.data += "\n⚠ " + note;
  }
  if (!v.context.empty()) result.data += "\n" + v.context;
}

std::optional<TurnResult> run_prompt_hooks(Agent& agent, std::string& text) {
  if (!agent.hooks) return std::nullopt;
  std::string context = std::exchange(agent.hooks->pending_context, "");
  if (Hooks* hooks = hooks_for(agent, HookEvent::user_prompt_submit)) {
    Json in = hook_input(HookEvent::user_prompt_submit, agent.session_id, agent.workdir);
    in["prompt"] = text;
    HookVerdict v = hooks->fire(HookEvent::user_prompt_submit, {}, in, agent.workdir);
    report(agent, v);
    if (v.decision == HookDecision::deny || v.stop) {
      agent.hooks->pending_context = std::move(context);  // for the prompt that is sent
      const std::string why =
          v.decision == HookDecision::deny ? v.by + ": " + v.reason : stop_text(v);
      TurnEnded ended;
      ended.outcome = TurnOutcome::failed;
      const std::string error = "The prompt was not sent: " + why;
      ended.error = error;
      agent.emit(ended);
      return TurnResult{TurnOutcome::failed, "", error};
    }
    if (!v.context.empty()) context += (context.empty() ? "" : "\n") + v.context;
  }
  if (!context.empty()) text += "\n\n" + context;
  return std::nullopt;
}

void run_stop_hooks(Agent& agent) {
  Hooks* hooks = hooks_for(agent, HookEvent::stop);
  if (!hooks) return;
  Json in = hook_input(HookEvent::stop, agent.session_id, agent.workdir);
  in["stop_hook_active"] = false;
  HookVerdict v = hooks->fire(HookEvent::stop, {}, in, agent.workdir);
  report(agent, v);
  if (v.decision == HookDecision::deny)
    agent.emit(Warning{"  ⚠  " + visible_controls(v.by + " asked to go on: " + v.reason) +
                       " (a Stop hook cannot make the turn go on)"});
}

void run_session_start_hooks(Agent& agent, const std::string& source) {
  Hooks* hooks = hooks_for(agent, HookEvent::session_start);
  if (!hooks) return;
  Json in = hook_input(HookEvent::session_start, agent.ensure_session_id(), agent.workdir);
  in["source"] = source;
  HookVerdict v = hooks->fire(HookEvent::session_start, {source}, in, agent.workdir);
  report(agent, v);
  if (!v.context.empty()) hooks->pending_context = v.context;
}

void run_session_end_hooks(Agent& agent, const std::string& reason) {
  Hooks* hooks = hooks_for(agent, HookEvent::session_end);
  if (!hooks) return;
  Json in = hook_input(HookEvent::session_end, agent.ensure_session_id(), agent.workdir);
  in["reason"] = reason;
  report(agent, hooks->fire(HookEvent::session_end, {}, in, agent.workdir));
}

CompactGate run_pre_compact_hooks(Agent& agent, const std::string& trigger) {
  Hooks* hooks = hooks_for(agent, HookEvent::pre_compact);
  if (!hooks) return {};
  Json in = hook_input(HookEvent::pre_compact, agent.ensure_session_id(), agent.workdir);
  in["trigger"] = trigger;
  in["custom_instructions"] = "";
  HookVerdict v = hooks->fire(HookEvent::pre_compact, {trigger}, in, agent.workdir);
  report(agent, v);
  if (v.decision == HookDecision::deny) return {false, v.by + ": " + v.reason};
  if (v.stop) return {false, stop_text(v)};
  return {};
}

}  // namespace velkor
