#include "rules/rule.h"

#include "platform/text.h"

namespace velkor {

std::string_view decision_name(Decision d) {
  switch (d) {
    case Decision::allow:
      return "allow";
    case Decision::ask:
      return "ask";
    case Decision::deny:
      return "deny";
  }
  return "ask";
}

std::optional<Decision> parse_decision(std::string_view name) {
  if (name == "allow") return Decision::allow;
  if (name == "ask") return Decision::ask;
  if (name == "deny") return Decision::deny;
  return std::nullopt;
}

void Rule::compile() {
  tool_glob_.emplace(tool);
  path_glob_.reset();
  if (!path.empty()) path_glob_.emplace(path);
}

bool Rule::path_matches(const std::vector<std::string_view>& components) const {
  // Every component is taken for a directory so that a pattern ending in "**" covers the files
  // below it as well as the folders.
  return path_glob_ && path_glob_->match(components, true);
}

std::string Rule::describe() const {
  std::string out = tool;
  for (const auto& choices : command) out += " " + join(choices, "|");
  if (!path.empty()) out += " " + path;
  if (command.empty() && path.empty() && tool == "*") out += " (every call)";
  return out;
}

}  // namespace velkor
