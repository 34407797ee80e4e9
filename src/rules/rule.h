// Approval rules: what may run without asking, what must ask and what never runs. A rule names a
// tool (a glob over tool names), and may narrow itself to a shell command's leading words or to
// the paths a call touches; its decision is allow, ask or deny, and the strictest decision of all
// the rules that match a call wins, whatever file or order they come from.
//
// Plain values; a rule is compiled (its globs built) once when it is read. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glob.h"

namespace velkor {

// In order of strictness: a larger value wins.
enum class Decision { allow = 0, ask = 1, deny = 2 };

std::string_view decision_name(Decision d);  // "allow", "ask", "deny"
std::optional<Decision> parse_decision(std::string_view name);
inline Decision stricter(Decision a, Decision b) { return a > b ? a : b; }

// Where a rule was written: the file as people see it ("~/.velkor_rules.json",
// ".velkor/rules.json") and the line its object starts on.
struct RuleSource {
  std::string file;
  int line = 0;
  std::string location() const { return file + ":" + std::to_string(line); }
};

// The tool that runs shell command lines; "command" rules apply to its calls only.
inline constexpr std::string_view kShellTool = "run_command";

struct Rule {
  std::string tool = "*";
  // The leading words of a command: position i matches any word of command[i]. Empty: the rule
  // does not look at commands.
  std::vector<std::vector<std::string>> command;
  // A path pattern relative to the working directory ("**" for any depth); empty: none.
  std::string path;
  Decision decision = Decision::ask;
  std::string why;
  RuleSource source;

  // Builds the globs from `tool` and `path`; call after setting them.
  void compile();
  bool tool_matches(std::string_view name) const {
    return name == kShellTool ? shell_ : tool_glob_->match(name);
  }
  // Whether a path relative to the working directory, as components, matches `path`.
  bool path_matches(const std::vector<std::string_view>& components) const;
  bool has_path() const { return path_glob_.has_value(); }

  // The rule for people: "run_command git push", "read_file **/.env*", "* (every call)".
  std::string describe() const;

 private:
  std::optional<Wildcard> tool_glob_;
  std::optional<PathPattern> path_glob_;
  bool shell_ = false;  // whether `tool` matches kShellTool, asked for every part of a command
  // The leading components of `path` without wildcards: a path that does not start with them
  // cannot match, which is cheap to tell.
  std::vector<std::string> path_prefix_;
};

}  // namespace velkor
