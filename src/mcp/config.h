// The tool servers the user and the project configure: `~/.velkor_mcp.json` (the user's) and
// `.mcp.json` in the working directory (the project's), both in the common shape
//
//   {"mcpServers": {"<name>": {"command": "...", "args": [...], "env": {...}, "cwd": "..."}
//                            | {"type": "http", "url": "...", "headers": {...}}}}
//
// with our own keys beside them: "startupTimeoutSec" (30), "toolTimeoutSec" (120),
// "enabledTools" / "disabledTools" (tool names), "disabled" (true keeps the server from starting)
// and "approval" ("never-ask": its tools run without a question).
//
// `${VAR}` and `${VAR:-default}` expand in the command, the args, the env values, the url and the
// header values; an unset variable without a default makes the entry an error naming it. A file
// that cannot be read or parsed is one error naming the file and the line and column; the other
// file still loads. An entry that is wrong is an error naming the file and the server and is left
// out; the other entries of its file load. A project entry replaces a user entry of the same name.
//
// Pure functions over text, apart from load_mcp_config which reads the two files. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

using NameValues = std::vector<std::pair<std::string, std::string>>;

struct McpServerEntry {
  enum class Transport { stdio, http };
  enum class Scope { user, project };

  std::string name;
  Scope scope = Scope::user;
  std::string file;  // where it was read from
  Transport transport = Transport::stdio;
  // stdio
  std::string command;
  std::vector<std::string> args;
  NameValues env;   // laid over the few variables every server gets
  std::string cwd;  // empty: the working directory
  // http
  std::string url;
  NameValues headers;

  double startup_timeout = 30;
  double tool_timeout = 120;
  std::optional<std::vector<std::string>> enabled_tools;  // set: only these are offered
  std::vector<std::string> disabled_tools;
  bool disabled = false;
  bool never_ask = false;
};

struct McpConfig {
  std::vector<McpServerEntry> servers;  // user entries first, each file in its own order
  std::vector<std::string> errors;      // one line each, naming the file
};

// The value of an environment variable, or nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
EnvLookup process_env();

// Expands `${VAR}` and `${VAR:-default}` in `text`. A "$" not followed by "{" stands for itself.
// Raises std::runtime_error naming the variable that is unset without a default, or the
// unclosed reference.
std::string expand_variables(const std::string& text, const EnvLookup& env);

// Reads one file's text. `file` names it in the errors; absent text (the file does not exist) is
// no error and gives no entries.
void parse_mcp_file(const std::string& text, const std::string& file, McpServerEntry::Scope scope,
                    const EnvLookup& env, McpConfig& into);

// Both files: `user_file`, then `project_file` (whose entries replace the user's of the same
// name). A file that does not exist adds nothing.
McpConfig load_mcp_config(const std::string& user_file, const std::string& project_file,
                          const EnvLookup& env);

// The user's file in the home directory and the project's in `workdir`.
std::string user_mcp_file();
std::string project_mcp_file(const std::string& workdir);

// Whether a tool of the server is offered, by "enabledTools" and "disabledTools".
bool tool_enabled(const McpServerEntry& entry, const std::string& tool);

}  // namespace velkor
