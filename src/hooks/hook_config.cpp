#include "hooks/hook_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace velkor {
namespace {

constexpr long long kMaxSettingsBytes = 1 << 20;
constexpr double kMaxTimeout = 86400;

struct EntryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The reader's message without its own prefix: "line 3, column 5: syntax error while …".
std::string parse_message(std::string why) {
  if (why.starts_with("[json.exception.")) why = strip(why.substr(why.find(']') + 1));
  const std::string at = "parse error at ";
  if (why.starts_with(at)) why = why.substr(at.size());
  return why;
}

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

double timeout_of(const Json& hook) {
  if (!hook.contains("timeout")) return kDefaultHookTimeout;
  const Json& t = hook["timeout"];
  if (!t.is_number() || !std::isfinite(t.get<double>()) || t.get<double>() <= 0 ||
      t.get<double>() > kMaxTimeout)
    throw EntryError("\"timeout\" must be a number of seconds above 0 and at most 86400");
  return t.get<double>();
}

bool block_on_failure_of(const Json& hook) {
  if (!hook.contains("onFailure")) return false;
  const Json& f = hook["onFailure"];
  if (f == "allow") return false;
  if (f == "block") return true;
  throw EntryError("\"onFailure\" must be \"allow\" or \"block\"");
}

HookCommand command_of(const Json& hook, HookEvent event, const std::string& matcher,
                       const std::shared_ptr<const Regex>& pattern, const std::string& path) {
  if (!hook.is_object()) throw EntryError("a hook must be an object");
  if (hook.contains("type") && hook["type"] != "command")
    throw EntryError("only hooks of \"type\": \"command\" are run");
  if (!hook.contains("command") || !hook["command"].is_string() ||
      strip(hook["command"].get<std::string>()).empty())
    throw EntryError("\"command\" must be a non-empty string");
  HookCommand cmd;
  cmd.event = event;
  cmd.matcher = matcher;
  cmd.pattern = pattern;
  cmd.command = hook["command"].get<std::string>();
  cmd.timeout_secs = timeout_of(hook);
  cmd.block_on_failure = block_on_failure_of(hook);
  cmd.source = path;
  return cmd;
}

std::shared_ptr<const Regex> pattern_of(const std::string& matcher) {
  if (matcher.empty() || matcher == "*") return nullptr;
  try {
    return std::make_shared<const Regex>(matcher);
  } catch (const RegexError& e) {
    throw EntryError("the matcher " + in_quotes(matcher) + " is not a valid regular expression (" +
                     e.what() + ")");
  }
}

void read_group(const Json& group, HookEvent event, HookFile& file) {
  const std::string where = file.path + ": " + hook_event_name(event) + ": ";
  if (!group.is_object()) {
    file.errors.push_back(where + "each entry must be an object with \"hooks\"");
    return;
  }
  std::string matcher;
  std::shared_ptr<const Regex> pattern;
  try {
    if (group.contains("matcher")) {
      if (!group["matcher"].is_string()) throw EntryError("\"matcher\" must be a string");
      matcher = group["matcher"].get<std::string>();
    }
    pattern = pattern_of(matcher);
    if (!group.contains("hooks") || !group["hooks"].is_array())
      throw EntryError("\"hooks\" must be a list");
  } catch (const EntryError& e) {
    file.errors.push_back(where + e.what() + "; the entry is skipped");
    return;
  }
  for (const Json& hook : group["hooks"]) {
    try {
      file.hooks.push_back(command_of(hook, event, matcher, pattern, file.path));
    } catch (const EntryError& e) {
      file.errors.push_back(where + e.what() + "; the hook is skipped");
    }
  }
}

// Whether `path`, links followed, lies inside `dir` (itself resolved).
bool inside(const std::string& dir, const std::string& path) {
  const std::string real = _resolve(dir, path);
  return real == dir || real.starts_with(dir == "/" ? dir : dir + "/");
}

}  // namespace

const char* hook_event_name(HookEvent event) {
  switch (event) {
    case HookEvent::pre_tool_use:
      return "PreToolUse";
    case HookEvent::post_tool_use:
      return "PostToolUse";
    case HookEvent::user_prompt_submit:
      return "UserPromptSubmit";
    case HookEvent::stop:
      return "Stop";
    case HookEvent::session_start:
      return "SessionStart";
    case HookEvent::session_end:
      return "SessionEnd";
    case HookEvent::pre_compact:
      return "PreCompact";
  }
  return "PreToolUse";
}

std::optional<HookEvent> hook_event_named(std::string_view name) {
  for (HookEvent event : kHookEvents)
    if (name == hook_event_name(event)) return event;
  return std::nullopt;
}

bool HookCommand::matches(std::string_view subject) const {
  return !pattern || pattern->full_match(subject);
}

HookFile parse_hook_settings(std::string_view text, const std::string& path) {
  HookFile file;
  file.path = path;
  file.present = true;
  Json doc;
  try {
    doc = parse_json(text);
  } catch (const JsonParseError& e) {
    file.errors.push_back(path + ": " + parse_message(e.what()) + "; its hooks are not loaded");
    return file;
  }
  if (!doc.is_object()) {
    file.errors.push_back(path + ": the settings must be a JSON object; its hooks are not loaded");
    return file;
  }
  if (!doc.contains("hooks")) return file;
  const Json& hooks = doc["hooks"];
  if (!hooks.is_object()) {
    file.errors.push_back(path + ": \"hooks\" must be an object of events; no hooks are loaded");
    return file;
  }
  file.approval_text = dump_wire(hooks);
  for (const auto& [name, groups] : hooks.items()) {
    auto event = hook_event_named(name);
    if (!event) {
      file.errors.push_back(path + ": unknown hook event " + in_quotes(name) + "; it is skipped");
      continue;
    }
    if (!groups.is_array()) {
      file.errors.push_back(path + ": " + name + ": must be a list of entries; it is skipped");
      continue;
    }
    for (const Json& group : groups) read_group(group, *event, file);
  }
  return file;
}

HookFile load_hook_file(const std::string& path, const std::string& project_dir) {
  HookFile none;
  none.path = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return none;
    none.present = true;
    none.errors.push_back(errno_message(errno, path) + "; its hooks are not loaded");
    return none;
  }
  none.present = true;
  if (!project_dir.empty() && !inside(project_dir, path)) {
    none.errors.push_back(path +
                          ": a symbolic link to a place outside the project; its hooks are not "
                          "loaded");
    return none;
  }
  std::string text;
  try {
    text = read_file_bytes(path, {.regular_only = true, .max_bytes = kMaxSettingsBytes});
  } catch (const std::exception& e) {
    none.errors.push_back(std::string(e.what()) + "; its hooks are not loaded");
    return none;
  }
  return parse_hook_settings(text, path);
}

std::string user_settings_path() { return home_path(".velkor_settings.json"); }

std::string project_settings_path(const std::string& workdir) {
  return path_join(workdir, ".velkor/settings.json");
}

}  // namespace velkor
