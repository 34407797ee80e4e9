#include "agent/approval.h"

#include <stdexcept>

#include "agent/agent.h"
#include "agent/checks.h"
#include "platform/json_text.h"
#include "platform/text.h"
#include "rules/remember.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

// What a question shows of the call: its command, else its path, else its address.
std::string shown_argument(const Json& args) {
  if (args.is_object()) {
    for (const char* key : {"command", "path", "src", "url", "code", "pattern", "root"}) {
      auto it = args.find(key);
      if (it != args.end() && it->is_string() && !it->get<std::string>().empty())
        return it->get<std::string>();
    }
  }
  return "?";
}

// Writes the rule an "always" or "never" answer stands for; returns the line saying which.
std::function<std::string(bool)> rememberer(const PendingCall& pending) {
  std::shared_ptr<RuleBook> book = pending.agent.rules;
  CallFacts facts{pending.call.name, pending.row.tool_class, nullptr, pending.agent.workdir};
  Json args = pending.call.arguments;
  return [book, facts, args](bool always) mutable -> std::string {
    facts.args = &args;
    std::vector<Json> rules =
        answer_rules(facts, always ? Decision::allow : Decision::deny, book->place.workdir);
    if (rules.empty()) throw std::runtime_error("no rule can name a path outside the project");
    std::vector<WrittenRule> written = add_local_rules(*book, rules, TrustStore(kRulesTrustFile));
    std::vector<std::string> named;
    for (const WrittenRule& w : written)
      named.push_back(visible_controls(w.described) + " (" + w.source.location() + ")");
    std::string note =
        std::string(always ? "  ✓ Allowed from now on: " : "  ✓ Denied from now on: ") +
        join(named, ", ");
    if (!always) return note;
    // What the rules cannot settle keeps asking; say so rather than seem to have failed.
    const RuleFile* local = book->file(RuleScope::local);
    if (local && !local->trusted) return note + " (waiting for /rules trust)";
    Judgement again = judge_call(*book, facts);
    if (again.decision != Decision::allow)
      note += " — calls like this one still ask: " + visible_controls(again.why);
    return note;
  };
}

// A tool of a tool server that its server does not mark read-only and whose entry does not say
// "never-ask": it asks unless a rule settles it.
bool asks_as_tool_server(const PendingCall& pending) {
  const ToolRow& row = pending.row;
  if (!row.origin.starts_with("mcp:") || row.tool_class == ToolClass::read_only) return false;
  const auto& never_asks = pending.agent.origin_never_asks;
  return !(never_asks && never_asks(row.origin));
}

}  // namespace

ApprovalMode effective_approval(const Agent& agent) {
  return agent._confirm_destructive ? agent.approval_mode : ApprovalMode::yolo;
}

void set_approval(Agent& agent, ApprovalMode mode) {
  agent.approval_mode = mode;
  agent._confirm_destructive = true;
}

std::string approval_question(const std::string& name, const Json& args, const Judgement& j) {
  std::string why = j.why;
  if (j.rule) why += " (" + j.rule->source.location() + ")";
  return c(bYLW, BOLD, "\n  ⚠  Needs approval: ") + c(bCYN, BOLD, name) +
         c(bBLK, "  " + visible_controls(shown_argument(args)) + "\n") +
         c(bBLK, "  " + visible_controls(why) + "\n") + confirm_hint();
}

std::string tool_server_question(const std::string& name, const Json& args) {
  std::string shown = args.is_object() && !args.empty() ? dump_wire(args) : "";
  shown = cp_prefix(shown, 120) + (cp_len(shown) > 120 ? "…" : "");
  return c(bYLW, BOLD, "\n  🔌 MCP tool: ") + c(bMAG, BOLD, visible_controls(name)) +
         c(bBLK, "  " + visible_controls(shown) + "\n") + confirm_hint();
}

CheckVerdict confirm_destructive(const PendingCall& pending) {
  const Agent& agent = pending.agent;
  CallFacts facts{pending.call.name, pending.row.tool_class, &pending.call.arguments,
                  agent.workdir};
  Judgement j = judge_call(*agent.rules, facts);
  const bool server_default =
      j.decision == Decision::allow && j.matched.empty() && asks_as_tool_server(pending);
  if (server_default) {
    j.decision = Decision::ask;
    j.why = "its tool server does not mark it read-only";
  }
  switch (decide_with_mode(j, effective_approval(agent))) {
    case Decision::allow:
      return CheckVerdict::allow();
    case Decision::deny: {
      if (j.decision != Decision::deny) {
        CheckVerdict v = CheckVerdict::deny(kNeedsApproval, "needs approval");
        v.label = "needs approval";
        v.detail = j.why;
        return v;
      }
      const std::string where = j.rule ? j.rule->source.location() : "policy";
      CheckVerdict v =
          CheckVerdict::deny("denied by " + where + (j.why.empty() ? "" : ": " + j.why), where);
      v.label = "denied by " + where;
      v.detail = j.rule ? j.rule->why : j.why;
      return v;
    }
    case Decision::ask:
      break;
  }
  const bool destructive = j.destructive && !j.rule;
  CheckVerdict v = CheckVerdict::ask(
      server_default ? tool_server_question(pending.call.name, pending.call.arguments)
      : destructive  ? destructive_question(pending.call.name, pending.call.arguments)
                     : approval_question(pending.call.name, pending.call.arguments, j),
      "User declined.", j.rule ? j.rule->source.location() : "confirmation");
  v.remember = rememberer(pending);
  return v;
}

}  // namespace velkor
