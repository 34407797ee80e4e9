#include "commands/table.h"

namespace velkor {

const std::vector<CommandRow>& command_rows() {
  static const std::vector<CommandRow> rows = [] {
    std::vector<CommandRow> all;
    for (auto theme :
         {conversation_rows, workflow_rows, model_key_rows, session_rows, browsing_rows,
          files_shell_rows, config_rows, credits_rows, help_rows, rewind_rows, instruction_rows,
          rules_rows, hooks_rows, mcp_rows, sandbox_rows}) {
      std::vector<CommandRow> part = theme();
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }();
  return rows;
}

const CommandTable& SLASH_HANDLERS() {
  static const CommandTable table = [] {
    CommandTable t;
    // emplace keeps the first entry for a key, so a repeated key would go to the earlier theme.
    for (const auto& row : command_rows())
      for (const auto& key : row.keys) t.emplace(key, row.handler);
    return t;
  }();
  return table;
}

CommandHandler find_command(const std::string& key) {
  const auto& table = SLASH_HANDLERS();
  auto it = table.find(key);
  return it == table.end() ? nullptr : it->second;
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& [key, handler] : SLASH_HANDLERS()) names.push_back(key);
  return names;
}

ArgKind argument_kind(const std::string& key) {
  // The map holds handlers alone, so the kind is found by walking the rows.
  for (const auto& row : command_rows())
    for (const auto& k : row.keys)
      if (k == key) return row.arg;
  return ArgKind::none;
}

}  // namespace velkor
