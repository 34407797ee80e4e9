#include "mcp/config.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/paths.h"

namespace velkor {
namespace {

// The message of a parse failure without the library's "[json.exception...] " tag.
std::string_view plain_parse_message(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    const std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return what;
}

struct EntryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool is_name_char(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
         ch == '_';
}

std::string text_member(const Json& entry, const char* key) {
  if (!entry.contains(key)) return "";
  if (!entry[key].is_string()) throw EntryError(std::string("\"") + key + "\" must be a string");
  return entry[key].get<std::string>();
}

std::vector<std::string> text_list(const Json& entry, const char* key) {
  std::vector<std::string> out;
  if (!entry.contains(key)) return out;
  const Json& list = entry[key];
  if (!list.is_array()) throw EntryError(std::string("\"") + key + "\" must be a list of strings");
  for (const Json& item : list) {
    if (!item.is_string())
      throw EntryError(std::string("\"") + key + "\" must be a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

NameValues text_map(const Json& entry, const char* key, const EnvLookup& env) {
  NameValues out;
  if (!entry.contains(key)) return out;
  const Json& map = entry[key];
  if (!map.is_object()) throw EntryError(std::string("\"") + key + "\" must be an object");
  for (const auto& [name, value] : map.items()) {
    if (!value.is_string())
      throw EntryError(std::string("\"") + key + "\" value of \"" + name + "\" must be a string");
    out.emplace_back(name, expand_variables(value.get<std::string>(), env));
  }
  return out;
}

double seconds_member(const Json& entry, const char* key, double fallback) {
  if (!entry.contains(key)) return fallback;
  const Json& v = entry[key];
  if (!v.is_number() || v.get<double>() <= 0 || v.get<double>() > 86400)
    throw EntryError(std::string("\"") + key + "\" must be a number of seconds above 0");
  return v.get<double>();
}

McpServerEntry read_entry(const std::string& name, const Json& entry, const EnvLookup& env) {
  if (!entry.is_object()) throw EntryError("the entry must be an object");
  McpServerEntry e;
  e.name = name;
  const std::string type = text_member(entry, "type");
  const bool has_url = entry.contains("url");
  if (type == "http" || type == "streamable-http" || type == "streamableHttp" ||
      (type.empty() && has_url && !entry.contains("command"))) {
    e.transport = McpServerEntry::Transport::http;
    e.url = expand_variables(text_member(entry, "url"), env);
    if (e.url.empty()) throw EntryError("an http server needs a \"url\"");
    if (!e.url.starts_with("http://") && !e.url.starts_with("https://"))
      throw EntryError("\"url\" must start with http:// or https://");
    e.headers = text_map(entry, "headers", env);
  } else if (type.empty() || type == "stdio") {
    e.command = expand_variables(text_member(entry, "command"), env);
    if (e.command.empty()) throw EntryError("a stdio server needs a \"command\"");
    for (const auto& arg : text_list(entry, "args")) e.args.push_back(expand_variables(arg, env));
    e.env = text_map(entry, "env", env);
    e.cwd = text_member(entry, "cwd");
  } else {
    throw EntryError("\"type\" '" + type + "' is not supported (stdio or http)");
  }
  e.startup_timeout = seconds_member(entry, "startupTimeoutSec", 30);
  e.tool_timeout = seconds_member(entry, "toolTimeoutSec", 120);
  if (entry.contains("enabledTools")) e.enabled_tools = text_list(entry, "enabledTools");
  e.disabled_tools = text_list(entry, "disabledTools");
  if (entry.contains("disabled")) {
    if (!entry["disabled"].is_boolean()) throw EntryError("\"disabled\" must be true or false");
    e.disabled = entry["disabled"].get<bool>();
  }
  const std::string approval = text_member(entry, "approval");
  if (!approval.empty() && approval != "never-ask" && approval != "ask")
    throw EntryError("\"approval\" must be \"ask\" or \"never-ask\"");
  e.never_ask = approval == "never-ask";
  return e;
}

}  // namespace

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::string expand_variables(const std::string& text, const EnvLookup& env) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$' || i + 1 >= text.size() || text[i + 1] != '{') {
      out += text[i++];
      continue;
    }
    const std::size_t close = text.find('}', i + 2);
    if (close == std::string::npos)
      throw std::runtime_error("unclosed \"${\" in '" + text.substr(i) + "'");
    const std::string inner = text.substr(i + 2, close - i - 2);
    const std::size_t dash = inner.find(":-");
    const std::string name = inner.substr(0, dash);
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char))
      throw std::runtime_error("\"${" + inner + "}\" does not name a variable");
    std::optional<std::string> value = env(name);
    if (value && value->empty() && dash != std::string::npos) value.reset();
    if (!value) {
      if (dash == std::string::npos)
        throw std::runtime_error("the variable " + name + " is not set (write ${" + name +
                                 ":-default} to give a default)");
      value = inner.substr(dash + 2);
    }
    out += *value;
    i = close + 1;
  }
  return out;
}

void parse_mcp_file(const std::string& text, const std::string& file, McpServerEntry::Scope scope,
                    const EnvLookup& env, McpConfig& into) {
  Json doc;
  try {
    doc = parse_json(text);
  } catch (const JsonParseError& e) {
    into.errors.push_back(file + ": " + std::string(plain_parse_message(e.what())));
    return;
  }
  if (!doc.is_object()) {
    into.errors.push_back(file + ": the top level must be an object with \"mcpServers\"");
    return;
  }
  if (!doc.contains("mcpServers")) return;
  const Json& servers = doc["mcpServers"];
  if (!servers.is_object()) {
    into.errors.push_back(file + ": \"mcpServers\" must be an object");
    return;
  }
  for (const auto& item : servers.items()) {
    const std::string name = item.key();
    const Json& entry = item.value();
    try {
      if (name.empty()) throw EntryError("a server needs a name");
      McpServerEntry e = read_entry(name, entry, env);
      e.scope = scope;
      e.file = file;
      auto same = std::find_if(into.servers.begin(), into.servers.end(),
                               [&](const McpServerEntry& s) { return s.name == name; });
      if (same != into.servers.end())
        *same = std::move(e);
      else
        into.servers.push_back(std::move(e));
    } catch (const std::runtime_error& err) {
      into.errors.push_back(file + ": server '" + name + "': " + err.what());
    }
  }
}

McpConfig load_mcp_config(const std::string& user_file, const std::string& project_file,
                          const EnvLookup& env) {
  McpConfig config;
  const std::pair<const std::string*, McpServerEntry::Scope> files[] = {
      {&user_file, McpServerEntry::Scope::user}, {&project_file, McpServerEntry::Scope::project}};
  for (const auto& [file, scope] : files) {
    if (file->empty() || !path_exists(*file)) continue;
    std::string text;
    try {
      ReadOptions opts;
      opts.regular_only = true;
      opts.max_bytes = 4LL << 20;
      text = read_file_bytes(*file, opts);
    } catch (const std::exception& e) {
      config.errors.push_back(*file + ": " + e.what());
      continue;
    }
    parse_mcp_file(text, *file, scope, env, config);
  }
  return config;
}

std::string user_mcp_file() { return home_path(".velkor_mcp.json"); }

std::string project_mcp_file(const std::string& workdir) { return path_join(workdir, ".mcp.json"); }

bool tool_enabled(const McpServerEntry& entry, const std::string& tool) {
  if (entry.enabled_tools && std::find(entry.enabled_tools->begin(), entry.enabled_tools->end(),
                                       tool) == entry.enabled_tools->end())
    return false;
  return std::find(entry.disabled_tools.begin(), entry.disabled_tools.end(), tool) ==
         entry.disabled_tools.end();
}

}  // namespace velkor
