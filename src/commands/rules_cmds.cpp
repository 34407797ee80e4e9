#include "commands/rules_cmds.h"

#include "agent/agent.h"
#include "agent/approval.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

void list_rules(const Agent& agent) {
  p();
  p(c(bCYN, BOLD, "  Rules") +
    c(bBLK, "  mode " + std::string(approval_mode_name(effective_approval(agent)))));
  p(c(bBLK, "  " + repeat("─", 50)));
  std::size_t shown = 0;
  for (const RuleFile& f : agent.rules->files) {
    for (const Rule& r : f.rules) {
      ++shown;
      std::string row = c(bBLK, "  " + pad_to(visible_controls(r.source.location()), 30)) +
                        c(r.decision == Decision::deny  ? bRED
                          : r.decision == Decision::ask ? bYLW
                                                        : bGRN,
                          pad_to(std::string(decision_name(r.decision)), 7)) +
                        c(bWHT, visible_controls(r.describe()));
      if (!RuleBook::in_force(f, r)) row += c(bYLW, "  (waits for /rules trust)");
      if (!r.why.empty()) row += c(bBLK, "  " + visible_controls(r.why));
      p(row);
    }
  }
  if (shown == 0) p(c(bBLK, "  (no rules: the defaults apply)"));
  std::vector<std::string> files;
  for (const RuleFile& f : agent.rules->files)
    files.push_back(f.shown + (f.exists ? "" : " (none)"));
  p(c(bBLK, "  Files: " + join(files, ", ")));
  p();
}

void trust_files(Agent& agent) {
  bool any = false;
  for (RuleFile& f : agent.rules->files) {
    if (f.trusted) continue;
    any = true;
    TrustStore trust(kRulesTrustFile);
    trust_rule_file(f, trust);
    p(c(bGRN, "  ✓ Approved " + f.shown + ": its allow rules apply"));
  }
  if (!any) p(c(bBLK, "  Nothing waits for approval."));
}

void reload(Agent& agent) {
  RulesPlace place = agent.rules->place;
  try {
    RuleBook book = load_rule_book(place, TrustStore(kRulesTrustFile));
    *agent.rules = std::move(book);
  } catch (const RulesError& e) {
    p(c(bRED, "  Error: " + visible_controls(e.what()) + " (the rules stay as they were)"));
    return;
  }
  std::size_t n = 0;
  for (const RuleFile& f : agent.rules->files) n += f.rules.size();
  p(c(bGRN, "  ✓ Rules read again: " + std::to_string(n) + " rule(s)"));
  for (const RuleFile& f : agent.rules->files)
    if (!f.trusted)
      p(c(bYLW, "  ⚠  The allow rules of " + f.shown + " wait for approval (/rules trust)"));
}

}  // namespace

std::vector<std::string> rules_actions() { return {"reload", "trust"}; }
std::vector<std::string> approval_modes() { return {"ask", "auto", "never", "yolo"}; }

void cmd_rules(Agent& agent, const std::string& rest) {
  const std::string action = to_lower_ascii(strip(rest));
  if (action.empty()) return list_rules(agent);
  if (action == "trust") return trust_files(agent);
  if (action == "reload") return reload(agent);
  p(c(bRED, "  Usage: /rules [trust|reload]"));
}

void cmd_approval(Agent& agent, const std::string& rest) {
  const std::string word = to_lower_ascii(strip(rest));
  if (word.empty()) {
    p(c(bBLK, "  Approval mode: ") +
      c(bWHT, std::string(approval_mode_name(effective_approval(agent)))) +
      c(bBLK, "  (ask, auto, never, yolo)"));
    return;
  }
  auto mode = parse_approval_mode(word);
  if (!mode) {
    p(c(bRED, "  Usage: /approval [ask|auto|never|yolo]"));
    return;
  }
  set_approval(agent, *mode);
  p(c(bGRN, "  ✓ Approval mode: " + std::string(approval_mode_name(*mode))));
}

std::vector<CommandRow> rules_rows() {
  return {
      {{"/rules"}, cmd_rules, ArgKind::rules_action},
      {{"/approval"}, cmd_approval, ArgKind::approval_mode},
  };
}

}  // namespace velkor
