#include "commands/hooks_cmds.h"

#include "agent/agent.h"
#include "hooks/hooks.h"
#include "platform/files.h"
#include "term/report.h"
#include "term/safe_text.h"

namespace velkor {
namespace {

// A file under the home directory as "~/…".
std::string shown_file(const std::string& path) {
  const std::string home = home_dir();
  if (!home.empty() && path.starts_with(home + "/")) return "~" + path.substr(home.size());
  return path;
}

std::string settings_of(const HookCommand& hook) {
  std::string text =
      "from " + shown_file(hook.source) + " · timeout " + seconds_text(hook.timeout_secs) + " s";
  if (hook.block_on_failure) text += " · onFailure block";
  return text;
}

}  // namespace

void cmd_hooks(Agent& agent, const std::string&) {
  if (!agent.hooks) {
    print_note(
        "No hooks configured: they go under \"hooks\" in ~/.velkor_settings.json or in "
        ".velkor/settings.json of the project.");
    return;
  }
  Report r("Hooks");
  r.rule(50);
  if (agent.hooks->entries().empty()) r.line(c(bBLK, "  none in force"));
  for (const HookEntry& entry : agent.hooks->entries()) {
    const HookCommand& hook = entry.command;
    std::string head = c(bYLW, BOLD, std::string("  ") + hook_event_name(hook.event));
    if (!hook.matcher.empty()) head += "  " + c(bCYN, visible_name(hook.matcher));
    r.line(head);
    r.line("      " + c(bWHT, visible_name(hook.command)));
    r.line("      " + c(bBLK, visible_name(settings_of(hook))));
    if (entry.last.empty())
      r.line("      " + c(bBLK, "not run yet"));
    else
      r.line("      " + c(entry.last_failed ? bRED : bGRN, "last: " + visible_name(entry.last)));
  }
  for (const auto& note : agent.hooks->notes) r.line(c(bYLW, "  ⚠  " + visible_name(note)));
  print_lines(r.lines());
}

std::vector<CommandRow> hooks_rows() {
  return {
      {{"/hooks"}, cmd_hooks, ArgKind::none},
  };
}

}  // namespace velkor
