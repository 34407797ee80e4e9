#include "driver/rules_check.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "rules/judge.h"
#include "rules/rule_book.h"
#include "term/safe_text.h"
#include "tools/builtin_tools.h"

namespace velkor {
namespace {

Json rule_report(const Rule& r) {
  Json out = Json::object();
  out["file"] = r.source.file;
  out["line"] = r.source.line;
  out["decision"] = std::string(decision_name(r.decision));
  out["tool"] = r.tool;
  if (!r.command.empty()) {
    Json words = Json::array();
    for (const auto& choices : r.command)
      words.push_back(choices.size() == 1 ? Json(choices[0]) : Json(choices));
    out["command"] = std::move(words);
  }
  if (!r.path.empty()) out["path"] = r.path;
  if (!r.why.empty()) out["why"] = r.why;
  return out;
}

}  // namespace

bool is_rules_check(int argc, char** argv) {
  return argc >= 3 && std::string(argv[1]) == "rules" && std::string(argv[2]) == "check";
}

int run_rules_check(int argc, char** argv) {
  int first = 3;
  if (first < argc && std::string(argv[first]) == "--") ++first;
  std::vector<std::string> words(argv + first, argv + argc);
  if (words.empty()) {
    std::fputs("usage: velkor rules check [--] COMMAND...\n", stderr);
    return 2;
  }
  const std::string command = join(words, " ");
  RulesPlace place{_resolve(current_dir(), "."), home_dir(), tool_classes(builtin_tools())};
  RuleBook book;
  try {
    book = load_rule_book(place, TrustStore(kRulesTrustFile));
  } catch (const RulesError& e) {
    std::fprintf(stderr, "%s\n", visible_controls(e.what()).c_str());
    return 2;
  }
  const Json args{{"command", command}};
  Judgement j = judge_call(book, {std::string(kShellTool), ToolClass::shell, &args, place.workdir});

  Json out = Json::object();
  out["command"] = command;
  out["decision"] = std::string(decision_name(j.decision));
  out["why"] = j.decision == Decision::allow ? Json() : Json(j.why);
  Json rules = Json::array();
  for (const Rule* r : j.matched) rules.push_back(rule_report(*r));
  out["rules"] = std::move(rules);
  Json waiting = Json::array();
  for (const RuleFile& f : book.files)
    if (!f.trusted) waiting.push_back(f.shown);
  out["unapproved"] = std::move(waiting);
  const std::string text = dump_wire(out) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  switch (j.decision) {
    case Decision::allow:
      return 0;
    case Decision::ask:
      return 1;
    case Decision::deny:
      return 2;
  }
  return 2;
}

}  // namespace velkor
