// The command table: every slash command, one row each, assembled from the rows that each theme
// file exports. A row holds the command's key or keys (lower case, one word such as "/help" or two
// words separated by one blank such as "/models all"), its handler, and the kind of argument it
// takes, which Tab completion offers. Handlers take the agent and the rest of the line, report by
// printing, and let unexpected failures escape to the main loop. Adding a command is one row in
// its theme's file and one help row (commands/help.cpp); a test ties the two together.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velkor {

class Agent;

using CommandHandler = void (*)(Agent& agent, const std::string& rest);

// What a command's words after the command word are, for completion.
enum class ArgKind {
  none,             // no argument, or nothing worth offering
  path,             // a path relative to the working directory
  start_path,       // a path relative to the directory the program was started in
  provider,         // a provider key ("openai")
  model_id,         // a model id of the catalogue or the custom models
  custom_model_id,  // a model id the user saved
  session_name,     // a saved session's name
  snippet_name,     // a saved snippet's name
  free_text,        // a task, a question, a command line
  approval_mode,    // "ask", "auto", "never", "yolo"
  rules_action,     // "trust", "reload"
  mcp_server,       // a /mcp verb, or a configured tool server's name
};

struct CommandRow {
  std::vector<std::string> keys;
  CommandHandler handler;
  ArgKind arg = ArgKind::none;
};

// Every row of every theme.
const std::vector<CommandRow>& command_rows();

using CommandTable = std::map<std::string, CommandHandler>;
// Key to handler, built once from command_rows().
const CommandTable& SLASH_HANDLERS();
// Looks a key up; nullptr when the table has no such command.
CommandHandler find_command(const std::string& key);
// Every key of the table, sorted.
std::vector<std::string> command_names();
// The argument kind of a key; ArgKind::none for a key the table does not hold.
ArgKind argument_kind(const std::string& key);

// The rows of each theme, each defined in the theme's own file.
std::vector<CommandRow> conversation_rows();  // commands/conversation.cpp
std::vector<CommandRow> workflow_rows();      // commands/workflows.cpp
std::vector<CommandRow> model_key_rows();     // commands/models_keys.cpp
std::vector<CommandRow> session_rows();       // commands/sessions.cpp
std::vector<CommandRow> browsing_rows();      // commands/browsing.cpp
std::vector<CommandRow> files_shell_rows();   // commands/files_shell.cpp
std::vector<CommandRow> config_rows();        // commands/config.cpp
std::vector<CommandRow> credits_rows();       // commands/credits.cpp
std::vector<CommandRow> help_rows();          // commands/help.cpp
std::vector<CommandRow> rewind_rows();        // commands/rewind.cpp
std::vector<CommandRow> instruction_rows();   // commands/instructions_cmds.cpp
std::vector<CommandRow> rules_rows();         // commands/rules_cmds.cpp
std::vector<CommandRow> hooks_rows();         // commands/hooks_cmds.cpp
std::vector<CommandRow> mcp_rows();           // commands/mcp_cmd.cpp
std::vector<CommandRow> sandbox_rows();       // commands/sandbox_cmd.cpp

}  // namespace velkor
