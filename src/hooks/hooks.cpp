#include "hooks/hooks.h"

#include <algorithm>
#include <map>

#include "platform/process.h"
#include "platform/text.h"

namespace velkor {
namespace {

constexpr std::size_t kLastChars = 120;

// What happens when a hook of `event` fails: with onFailure "allow" and with "block".
std::pair<const char*, const char*> failure_consequence(HookEvent event) {
  switch (event) {
    case HookEvent::pre_tool_use:
      return {"the call went ahead", "the call was denied"};
    case HookEvent::post_tool_use:
      return {"the result went to the model as it was", "the model was told"};
    case HookEvent::user_prompt_submit:
      return {"the prompt was sent", "the prompt was not sent"};
    case HookEvent::pre_compact:
      return {"the compaction went ahead", "the compaction was stopped"};
    default:
      return {"", ""};
  }
}

std::string by_of(const HookCommand& hook) { return "hook " + hook.command; }

std::string generic_reason(const HookCommand& hook, HookDecision decision) {
  return decision == HookDecision::ask ? "hook " + hook.command + " asks first"
                                       : "blocked by hook " + hook.command;
}

std::string one_line(const std::string& text) {
  std::string line = join(split_ws(text), " ");
  std::string cut = cp_prefix(line, kLastChars);
  return cut.size() < line.size() ? cut + "…" : cut;
}

std::string last_text(const HookOutcome& o, double seconds) {
  const std::string took = " (" + seconds_text(seconds) + " s)";
  if (o.failed) return "failed: " + o.failure + took;
  switch (o.decision) {
    case HookDecision::deny:
      return "denied" + (o.reason.empty() ? "" : ": " + one_line(o.reason)) + took;
    case HookDecision::ask:
      return "asked" + (o.reason.empty() ? "" : ": " + one_line(o.reason)) + took;
    case HookDecision::allow:
      return "allowed" + took;
    case HookDecision::none:
      break;
  }
  return (o.stop ? "stopped" : "ok") + took;
}

void add(std::string& text, const std::string& more, const char* sep) {
  if (more.empty()) return;
  if (!text.empty()) text += sep;
  text += more;
}

// Folds one hook's outcome into the verdict, strictest first.
void merge(HookVerdict& v, const HookCommand& hook, HookOutcome o) {
  if (o.failed) {
    const std::string line = hook_failure_line(hook, o.failure);
    v.failures.push_back(line);
    if (!hook.block_on_failure) return;
    o = HookOutcome{};
    o.decision = HookDecision::deny;
    o.reason = line;
  }
  if (!o.system_message.empty()) v.messages.push_back(by_of(hook) + ": " + o.system_message);
  add(v.context, o.context, "\n");
  if (o.stop) {
    v.stop = true;
    add(v.stop_reason, o.stop_reason, "\n");
  }
  if (o.decision == HookDecision::none) return;
  if (o.decision == HookDecision::allow) {
    if (v.decision == HookDecision::none) {
      v.decision = HookDecision::allow;
      v.by = by_of(hook);
    }
    return;
  }
  if (o.decision > v.decision) {
    v.decision = o.decision;
    v.reason = o.reason;
    v.by = by_of(hook);
  } else if (o.decision == v.decision) {
    add(v.reason, o.reason, "\n");
  }
}

bool matches_any(const HookCommand& hook, const std::vector<std::string>& subjects) {
  if (subjects.empty()) return true;
  return std::any_of(subjects.begin(), subjects.end(),
                     [&](const std::string& s) { return hook.matches(s); });
}

}  // namespace

Hooks::Hooks(std::vector<HookCommand> commands, HookStarter start) : start_(std::move(start)) {
  for (auto& command : commands) {
    any_[static_cast<int>(command.event)] = true;
    entries_.push_back({std::move(command), "", false});
  }
}

HookVerdict Hooks::fire(HookEvent event, const std::vector<std::string>& subjects,
                        const Json& input, const std::string& workdir) {
  HookVerdict verdict;
  if (!any(event)) return verdict;
  // One run per distinct command; every entry naming it shares the run.
  std::vector<HookJob> jobs;
  std::vector<HookCommand> run_as;  // the command as run: strictest onFailure of its entries
  std::map<std::string, std::size_t> job_of;
  std::vector<std::pair<std::size_t, std::size_t>> entry_job;  // entry index, job index
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const HookCommand& hook = entries_[i].command;
    if (hook.event != event || !matches_any(hook, subjects)) continue;
    auto [it, added] = job_of.emplace(hook.command, jobs.size());
    if (added) {
      jobs.push_back({hook.command, hook.timeout_secs});
      run_as.push_back(hook);
    } else if (hook.block_on_failure) {
      run_as[it->second].block_on_failure = true;
    }
    entry_job.emplace_back(i, it->second);
  }
  if (jobs.empty()) return verdict;

  HookSpawn spawn;
  spawn.cwd = workdir;
  spawn.env = environment_with({{"VELKOR_PROJECT_DIR", workdir}, {"CLAUDE_PROJECT_DIR", workdir}});
  spawn.start = start_;
  const std::vector<HookProcessResult> runs = run_hook_processes(jobs, dump_wire(input), spawn);

  for (std::size_t j = 0; j < jobs.size(); ++j) {
    HookOutcome outcome = read_hook_outcome(event, runs[j], jobs[j].timeout_secs);
    if (outcome.reason.empty() &&
        (outcome.decision == HookDecision::deny || outcome.decision == HookDecision::ask))
      outcome.reason = generic_reason(run_as[j], outcome.decision);
    const std::string last = last_text(outcome, runs[j].seconds);
    for (const auto& [entry, job] : entry_job) {
      if (job != j) continue;
      entries_[entry].last = last;
      entries_[entry].last_failed = outcome.failed;
    }
    merge(verdict, run_as[j], std::move(outcome));
  }
  verdict.ran = static_cast<int>(jobs.size());
  return verdict;
}

Json hook_input(HookEvent event, const std::string& session_id, const std::string& cwd) {
  Json in = Json::object();
  in["session_id"] = session_id;
  in["cwd"] = cwd;
  in["hook_event_name"] = hook_event_name(event);
  return in;
}

std::string hook_failure_line(const HookCommand& hook, const std::string& why) {
  const auto [went_ahead, blocked] = failure_consequence(hook.event);
  const std::string what = hook.block_on_failure ? blocked : went_ahead;
  std::string line = "hook " + hook.command + " failed (" + why + ")";
  return what.empty() ? line : line + ": " + what;
}

}  // namespace velkor
