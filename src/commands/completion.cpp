#include "commands/completion.h"

#include <algorithm>

#include "commands/help.h"
#include "commands/models_keys.h"
#include "commands/rules_cmds.h"
#include "commands/sessions.h"
#include "mcp/config.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "provider/providers.h"

namespace velkor {

std::vector<std::string> argument_candidates(ArgKind kind) {
  std::vector<std::string> out;
  switch (kind) {
    case ArgKind::provider:
      for (const auto& provider : PROVIDERS) out.push_back(provider.key);
      break;
    case ArgKind::model_id:
      out = model_id_candidates();
      break;
    case ArgKind::custom_model_id:
      out = custom_model_id_candidates();
      break;
    case ArgKind::session_name:
      out = saved_session_names();
      break;
    case ArgKind::snippet_name:
      out = snippet_names();
      break;
    case ArgKind::approval_mode:
      out = approval_modes();
      break;
    case ArgKind::rules_action:
      out = rules_actions();
      break;
    case ArgKind::mcp_server: {
      out = {"disable", "enable", "restart"};
      McpConfig config =
          load_mcp_config(user_mcp_file(), project_mcp_file(current_dir()), process_env());
      for (const auto& entry : config.servers) out.push_back(entry.name);
      break;
    }
    case ArgKind::none:
    case ArgKind::path:
    case ArgKind::start_path:
    case ArgKind::free_text:
      break;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> sub_words(const std::string& command) {
  std::vector<std::string> out;
  auto take = [&](const std::string& text) {
    std::vector<std::string> words = split_ws(text);
    if (words.size() < 2 || to_lower_ascii(words[0]) != command) return;
    if (words[1].starts_with("<") || words[1].starts_with("[")) return;  // a placeholder
    out.push_back(words[1]);
  };
  for (const auto& key : command_names()) take(key);
  for (const auto& section : help_sections())
    for (const auto& row : section.rows) take(row.first);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ArgKind argument_kind_for_line(const std::string& line_before) {
  std::vector<std::string> words = split_ws(line_before);
  if (words.empty()) return ArgKind::none;
  std::string command = to_lower_ascii(words[0]);
  if (words.size() >= 2) {
    if (find_command(command + " " + words[1])) return argument_kind(command + " " + words[1]);
  }
  return argument_kind(command);
}

}  // namespace velkor
