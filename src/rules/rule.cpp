#include "rules/rule.h"

#include "platform/paths.h"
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
  shell_ = tool_glob_->match(kShellTool);
  path_glob_.reset();
  path_prefix_.clear();
  if (path.empty()) return;
  path_glob_.emplace(path);
  for (std::string_view c : path_components(path)) {
    if (c == "**" || has_wildcards(c)) break;
    path_prefix_.emplace_back(c);
  }
}

bool Rule::path_matches(const std::vector<std::string_view>& components) const {
  if (!path_glob_) return false;
  if (components.size() < path_prefix_.size()) return false;
  for (std::size_t i = 0; i < path_prefix_.size(); ++i)
    if (components[i] != path_prefix_[i]) return false;
  // Every component is taken for a directory so that a pattern ending in "**" covers the files
  // below it as well as the folders.
  return path_glob_->match(components, true);
}

std::string Rule::describe() const {
  std::string out = tool;
  for (const auto& choices : command) out += " " + join(choices, "|");
  if (!path.empty()) out += " " + path;
  if (command.empty() && path.empty() && tool == "*") out += " (every call)";
  return out;
}

}  // namespace velkor
