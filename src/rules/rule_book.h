// The rules in force: three files merged, the user's (~/.velkor_rules.json), the project's
// (.velkor/rules.json in the working directory, shared in the repository) and the user's for this
// project (.velkor/rules.local.json, where "always" and "never" answers are written).
//
// A file is an object {"rules": [rule, …]} (or the bare list). A rule is
// {"tool": glob, "command": [word or [words], …], "path": glob, "decision": "allow"|"ask"|"deny",
//  "why": text, "tests": [{"command": text | "tool": name, "path": text, "expect": decision}]}.
// Reading stops at the first fault with RulesError "<file>:<line>: <message>": text that is not
// JSON, nesting deeper than 32 levels, an unknown key, a value of the wrong kind, a tool name no
// tool has, a path outside the working directory, an inline test whose expectation the file's
// own rules do not meet. A rule is never dropped quietly.
//
// The files in the working directory are read like the project memory: a regular file of at
// most 1 MB whose path, links resolved, stays inside the working directory. The allow rules of
// those two files take effect only once the user has approved that file's content (its SHA-256,
// kept in ~/.velkor_rules_trust.json): a changed file is asked about again. Their deny and ask
// rules apply at once. The user's own file needs no approval.
//
// Plain values, main thread.
#pragma once

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/trust_store.h"
#include "rules/rule.h"
#include "tools/tool_set.h"

namespace velkor {

// The approvals of project rule files, in the home directory.
inline constexpr const char* kRulesTrustFile = ".velkor_rules_trust.json";
inline constexpr long long kMaxRulesFileBytes = 1 << 20;
inline constexpr int kMaxRulesDepth = 32;

struct RulesError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class RuleScope { user, project, local };

struct RuleFile {
  RuleScope scope = RuleScope::user;
  std::string shown;  // as messages name it: "~/.velkor_rules.json", ".velkor/rules.json"
  std::string path;   // absolute
  bool exists = false;
  std::string content;  // the bytes read, whose digest the approval keeps
  // Whether its allow rules apply: always for the user's file; for the others once approved.
  bool trusted = true;
  std::vector<Rule> rules;
  // For judging shell commands: the rules with a command, by the words their first position
  // takes, and the rules without one that can match a shell command; made by parse_rule_file (a
  // file whose rules changed since is searched whole).
  struct Index {
    std::unordered_map<std::string, std::vector<std::size_t>> by_first_word;
    std::vector<std::size_t> shell_without_command;
    std::size_t rules = static_cast<std::size_t>(-1);  // how many rules it was made for
  } index;

  bool has_allow_rules() const;
  void make_index();
};

struct RulesPlace {
  std::string workdir;  // absolute, links resolved: the base of path rules
  std::string home;     // the home directory
  // The tools a rule may name without a wildcard, with what they do (for the defaults of inline
  // tests); names of tool servers ("mcp__…") always pass.
  std::vector<std::pair<std::string, ToolClass>> tools;
};

struct RuleBook {
  RulesPlace place;             // where the files were read; empty for a book with no files
  std::vector<RuleFile> files;  // user, project, local; absent files included with no rules

  // Whether `rule` takes part in judging (an allow rule of a file not yet approved does not).
  static bool in_force(const RuleFile& file, const Rule& rule) {
    return rule.decision != Decision::allow || file.trusted;
  }
  RuleFile* file(RuleScope scope);
  const RuleFile* file(RuleScope scope) const;
};

// The names and classes of a tool set's rows, for RulesPlace::tools.
std::vector<std::pair<std::string, ToolClass>> tool_classes(const ToolSet& set);

// Reads the three files. Raises RulesError. `trust` decides which project files are approved.
RuleBook load_rule_book(const RulesPlace& place, const TrustStore& trust);

// Reads one file (absent: no rules; trusted is left to the caller). Raises RulesError.
RuleFile load_rule_file(RuleScope scope, const RulesPlace& place);
// The rules of `text` as the content of the scope's file; the inline tests are checked against
// these rules alone (allow rules included, whether approved or not). Raises RulesError.
RuleFile parse_rule_file(RuleScope scope, const RulesPlace& place, const std::string& text);

// The path and the shown name of a scope's file.
std::string rule_file_path(RuleScope scope, const RulesPlace& place);
std::string rule_file_shown(RuleScope scope);

// Approves the current content of a project file and marks it trusted. Raises OsError.
void trust_rule_file(RuleFile& file, TrustStore& trust);

// The key a file's approval is kept under.
std::string trust_key(const RuleFile& file);

}  // namespace velkor
