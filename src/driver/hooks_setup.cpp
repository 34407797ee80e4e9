#include "driver/hooks_setup.h"

#include "agent/agent.h"
#include "agent/hook_calls.h"
#include "hooks/hook_approval.h"
#include "hooks/hooks.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "tools/sandbox_policy.h"

namespace velkor {
namespace {

constexpr std::size_t kShownCommandChars = 100;

void warn(Agent& agent, const std::string& text) {
  agent.emit(Warning{"  ⚠  " + visible_name(text)});
}

std::string hook_summary(const HookCommand& hook) {
  std::string command = cp_prefix(hook.command, kShownCommandChars);
  if (command.size() < hook.command.size()) command += "…";
  std::string what = hook_event_name(hook.event);
  if (!hook.matcher.empty()) what += " " + hook.matcher;
  return c(bYLW, "     " + visible_name(what)) + c(bBLK, "  " + visible_name(command));
}

bool ask_to_approve(Agent& agent, const HookFile& file) {
  std::string question = c(bYLW, BOLD, "\n  ⚠  The project's .velkor/settings.json has hooks") +
                         c(bBLK, " (commands run at the session's events and tool calls):\n");
  for (const auto& hook : file.hooks) question += hook_summary(hook) + "\n";
  question += c(bBLK, "  Run them, now and whenever they are unchanged? [") + c(bGRN, "y") +
              c(bBLK, "/") + c(bRED, "N") + c(bBLK, "] ");
  AskAnswer answer = agent.asker->ask(question);
  const std::string typed = to_lower_ascii(strip(answer.text));
  return answer.kind == AskAnswer::Kind::line && (typed == "y" || typed == "yes");
}

// Whether the project's hooks may run: approved before, or now.
bool project_hooks_allowed(Agent& agent, const HookFile& file, bool can_ask,
                           std::vector<std::string>& notes) {
  if (project_hooks_approved(file)) return true;
  if (can_ask && ask_to_approve(agent, file)) {
    try {
      approve_project_hooks(file);
    } catch (const std::exception& e) {
      warn(agent, std::string("The approval could not be kept (") + e.what() +
                      "); the hooks run in this session only");
    }
    return true;
  }
  const std::string line = "The hooks of " + file.path + " are not approved and do not run" +
                           (can_ask ? "; they are asked about again at the next start"
                                    : "; start velkor here at a terminal to approve them");
  warn(agent, line);
  notes.push_back(line);
  return false;
}

}  // namespace

void install_hooks(Agent& agent, bool can_ask, HookStarter start) {
  HookFile user = load_hook_file(user_settings_path());
  HookFile project = load_hook_file(project_settings_path(agent.workdir), agent.workdir);
  std::vector<std::string> notes;
  for (const HookFile* file : {&user, &project}) {
    for (const auto& error : file->errors) {
      warn(agent, error);
      notes.push_back(error);
    }
  }
  std::vector<HookCommand> commands = std::move(user.hooks);
  if (!project.hooks.empty() && project_hooks_allowed(agent, project, can_ask, notes))
    for (auto& hook : project.hooks) commands.push_back(std::move(hook));
  if (commands.empty() && notes.empty()) return;
  // Hooks run in the session's sandbox, as its commands do; /sandbox changes it for them too.
  if (!start) {
    start = [sandbox = agent.sandbox](const ChildOptions& opts) {
      return start_sandboxed(sandbox.get(), opts, opts.cwd);
    };
  }
  agent.hooks = std::make_shared<Hooks>(std::move(commands), std::move(start));
  agent.hooks->notes = std::move(notes);
  if (agent.hooks->any(HookEvent::pre_tool_use)) agent.checks.push_back(hook_check());
}

HookSession::HookSession(Agent& agent, const std::string& source) : agent_(agent) {
  try {
    run_session_start_hooks(agent_, source);
  } catch (const Interrupted&) {
    warn(agent_, "SessionStart hooks interrupted");
  } catch (const std::exception& e) {
    warn(agent_, std::string("SessionStart hooks: ") + e.what());
  }
}

HookSession::~HookSession() {
  try {
    run_session_end_hooks(agent_, "exit");
  } catch (...) {
    // The session is over either way; a Ctrl+C here only cuts its hooks short.
  }
}

}  // namespace velkor
