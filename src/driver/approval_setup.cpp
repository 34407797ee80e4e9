#include "driver/approval_setup.h"

#include "agent/agent.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

constexpr std::size_t kRulesListed = 10;

std::string trust_question(const RuleFile& f) {
  std::string q =
      c(bYLW, BOLD, "\n  ⚠  " + f.shown + " lets these calls run without asking:") + "\n";
  std::size_t listed = 0, allow = 0;
  for (const Rule& r : f.rules) {
    if (r.decision != Decision::allow) continue;
    ++allow;
    if (listed++ >= kRulesListed) continue;
    q += c(bBLK, "    " + visible_controls(r.describe()) + "  (line " +
                     std::to_string(r.source.line) + ")") +
         "\n";
  }
  if (allow > kRulesListed)
    q += c(bBLK, "    … and " + std::to_string(allow - kRulesListed) + " more") + "\n";
  return q + c(bBLK, "  Approve this file? [") + c(bGRN, "y") + c(bBLK, "/") + c(bRED, "N") +
         c(bBLK, "] ");
}

}  // namespace

ApprovalMode start_up_mode(const ConfigMap& config, const CliOptions& opts, bool task_course) {
  if (opts.approval)
    if (auto m = parse_approval_mode(*opts.approval)) return *m;
  const ApprovalMode fallback = task_course ? ApprovalMode::never : ApprovalMode::ask;
  const std::string value = strip(config.get("approval").value_or(""));
  if (value.empty()) return fallback;
  if (auto m = parse_approval_mode(value)) return *m;
  p(c(bYLW, "  ⚠  approval = '" + visible_controls(value) + "' in " + config_file_path() +
                " is not ask, auto, never or yolo; using " +
                std::string(approval_mode_name(fallback))));
  return fallback;
}

bool load_agent_rules(Agent& agent) {
  try {
    RulesPlace place = agent.rules->place;
    *agent.rules = load_rule_book(place, TrustStore(kRulesTrustFile));
  } catch (const RulesError& e) {
    p(c(bRED, visible_controls(e.what())));
    return false;
  }
  return true;
}

void approve_project_rules(Agent& agent, bool can_ask) {
  for (RuleFile& f : agent.rules->files) {
    if (f.trusted) continue;
    if (!can_ask) {
      p(c(bYLW, "  ⚠  The allow rules of " + f.shown +
                    " are ignored until you approve the file (/rules trust)"));
      continue;
    }
    AskAnswer answer = agent.asker->ask(trust_question(f));
    const std::string typed = to_lower_ascii(strip(answer.text));
    if (answer.kind != AskAnswer::Kind::line || (typed != "y" && typed != "yes")) {
      p(c(bBLK, "  ◦ The allow rules of " + f.shown + " are ignored (/rules trust approves them)"));
      continue;
    }
    try {
      TrustStore trust(kRulesTrustFile);
      trust_rule_file(f, trust);
      p(c(bGRN, "  ✓ Approved " + f.shown + ": its allow rules apply"));
    } catch (const OsError& e) {
      f.trusted = true;
      p(c(bYLW, "  ⚠  The approval holds for this session only: " + visible_controls(e.what())));
    }
  }
}

}  // namespace velkor
