#include "commands/table.h"

namespace velkor {

const std::map<std::string, CommandHandler>& SLASH_HANDLERS() {
  static const std::map<std::string, CommandHandler> table = {
      {"/config", cmd_config},
      {"/credits", cmd_credits},
      {"/help", cmd_help},
      {"/run", cmd_run},
  };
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

}  // namespace velkor
