// Hook settings: the user's own programs that run at fixed points of a session, read from the
// "hooks" member of ~/.velkor_settings.json (the user's) and of .velkor/settings.json in the
// working directory (the project's), in the format other agents use:
//
//   {"hooks": {"<Event>": [{"matcher": "<regex>", "hooks": [{"type": "command",
//     "command": "<shell line>", "timeout": <seconds>, "onFailure": "allow" | "block"}]}]}}
//
// The matcher is a regular expression that must match the whole subject (a tool's name, in the
// common form or Velkor's own; the source of SessionStart; the trigger of PreCompact); empty or
// "*" matches everything, and events without a subject ignore it. The timeout defaults to 60 s.
//
// Loading never raises and never stops at the first fault: a file that cannot be read or parsed
// gives one error naming the file (and the line, for a parse error) and no hooks, while the other
// file still loads; an entry that is wrong (an unknown event, a matcher that is not a valid
// regular expression, a bad timeout) gives one error and is left out, the rest of the file loads.
// Files are read only when they are regular files of at most 1 MiB; a project file that leads
// outside the project through a symbolic link is refused. Pure but for the reads; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_text.h"
#include "platform/regex.h"

namespace velkor {

enum class HookEvent {
  pre_tool_use,
  post_tool_use,
  user_prompt_submit,
  stop,
  session_start,
  session_end,
  pre_compact,
};

inline constexpr HookEvent kHookEvents[] = {
    HookEvent::pre_tool_use, HookEvent::post_tool_use, HookEvent::user_prompt_submit,
    HookEvent::stop,         HookEvent::session_start, HookEvent::session_end,
    HookEvent::pre_compact,
};

// "PreToolUse", "PostToolUse", …
const char* hook_event_name(HookEvent event);
std::optional<HookEvent> hook_event_named(std::string_view name);

inline constexpr double kDefaultHookTimeout = 60;

struct HookCommand {
  HookEvent event = HookEvent::pre_tool_use;
  std::string matcher;                   // as written
  std::shared_ptr<const Regex> pattern;  // null: matches every subject
  std::string command;                   // a line for /bin/sh
  double timeout_secs = kDefaultHookTimeout;
  bool block_on_failure = false;  // onFailure "block"
  std::string source;             // the settings file it came from

  bool matches(std::string_view subject) const;
};

// One settings file as read.
struct HookFile {
  std::string path;
  bool present = false;  // the file exists (it may still have failed to load)
  std::vector<HookCommand> hooks;
  std::vector<std::string> errors;  // unstyled, each naming the file
  // The "hooks" member as written, the text that an approval of the file's hooks covers; empty
  // when the file has none.
  std::string approval_text;
};

// The hooks of settings text; `path` names the file in errors and in each hook's source.
HookFile parse_hook_settings(std::string_view text, const std::string& path);

// Reads and parses a settings file; an absent file is no error. With `project_dir`, the file must
// resolve to a place inside it.
HookFile load_hook_file(const std::string& path, const std::string& project_dir = "");

// ~/.velkor_settings.json and <workdir>/.velkor/settings.json.
std::string user_settings_path();
std::string project_settings_path(const std::string& workdir);

}  // namespace velkor
