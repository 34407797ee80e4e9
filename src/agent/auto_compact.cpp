#include "agent/auto_compact.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "agent/agent.h"
#include "agent/context.h"
#include "agent/hook_calls.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "tools/workspace.h"

namespace velkor {
namespace {

// The files the snapshot journal saw change, each once, in the order of their first change.
std::vector<std::string> files_changed(const Agent& agent) {
  std::vector<std::string> files;
  if (!agent.snapshots) return files;
  for (const auto& turn : agent.snapshots->changes_by_turn()) {
    for (const auto& path : turn.paths) {
      std::string shown = rel_to_workdir(path, agent.workdir);
      bool seen = false;
      for (const auto& f : files) seen = seen || f == shown;
      if (!seen) files.push_back(std::move(shown));
    }
  }
  return files;
}

Json open_steps(const Json& steps) {
  Json open = Json::array();
  if (!steps.is_array()) return open;
  for (const auto& step : steps)
    if (step.is_object() && !step.value("done", false)) open.push_back(step);
  return open;
}

bool is_summary(const Json& m) {
  return m.is_object() && m.value("role", Json()) == "system" &&
         starts_with(content_text(m), "[Session Summary]\n");
}

// Whether a compaction would drop anything: a conversation that is already a summary and the
// request it keeps cannot get smaller.
bool anything_to_drop(const Json& messages) {
  std::size_t last_user = messages.size();
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].is_object() && messages[i].value("role", Json()) == "user") {
      last_user = i;
      break;
    }
  }
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (i != last_user && !(i == 0 && is_summary(messages[i]))) return true;
  return false;
}

Compacted compact(Agent& agent, std::size_t content_limit, const ModelCallbacks& callbacks) {
  CompactionInput input;
  input.messages = &agent.messages.json();
  input.content = [&agent](const Json& m) {
    std::string text = content_text(m);
    if (m.is_object() && m.value("role", Json()) == "tool")
      return agent.instructions.without_added(text);
    return text;
  };
  input.files_changed = files_changed(agent);
  input.open_steps = open_steps(agent._plan_steps);
  input.content_limit = content_limit;
  // The window less room for the reply (the reply's budget, at most a quarter of the window).
  const long window = agent.context_window();
  const long reply = agent.settings.max_tokens > 0 ? agent.settings.max_tokens : 8192;
  input.budget_tokens = window - std::min(reply, window / 4);
  const SummaryAsk ask = [&](const std::string& system, const std::string& user) {
    Json messages = Json::array(
        {Json{{"role", "system"}, {"content", system}}, Json{{"role", "user"}, {"content", user}}});
    // Tools are not offered; calls in the reply are ignored and its text kept.
    return agent.client->complete(MessageList(messages), callbacks, nullptr, agent.settings).text;
  };
  return compact_conversation(input, ask);
}

long estimate_unpruned(const Agent& agent) {
  return _estimate_tokens(agent._sys()) + static_cast<long>(agent.messages.content_chars() / 4);
}

// PreCompact hooks: a block is one warning and no compaction; Ctrl+C skips the compaction too.
bool pre_compact_hooks_agree(Agent& agent, const std::string& trigger) {
  CompactGate gate;
  try {
    gate = run_pre_compact_hooks(agent, trigger);
  } catch (const Interrupted&) {
    gate = {false, "interrupted"};
  }
  if (!gate.go_ahead)
    agent.emit(
        Warning{"  ⚠  The conversation was not compacted: " + visible_controls(gate.reason)});
  return gate.go_ahead;
}

}  // namespace

std::optional<double> parse_compact_at(const std::string& value, std::string* warning) {
  const std::string v = to_lower_ascii(strip(value));
  if (v == "off") return std::nullopt;
  char* end = nullptr;
  const double ratio = v.empty() ? 0 : std::strtod(v.c_str(), &end);
  if (!v.empty() && end && *end == '\0' && ratio >= 0.3 && ratio <= 0.95) return ratio;
  if (warning)
    *warning = "compact_at = '" + value + "' is not off or a number from 0.3 to 0.95; using 0.85";
  return kDefaultCompactAt;
}

AutoCompaction compact_before_request(Agent& agent, std::optional<double> at) {
  if (!at) return AutoCompaction::not_needed;
  const long window = agent.context_window();
  const long before = estimate_unpruned(agent);
  if (static_cast<double>(before) <= *at * static_cast<double>(window) ||
      !anything_to_drop(agent.messages))
    return AutoCompaction::not_needed;
  if (!pre_compact_hooks_agree(agent, "auto")) return AutoCompaction::failed;

  agent.emit(CompactionStarted{agent.messages.size(), before, window});
  ModelCallbacks callbacks;
  callbacks.on_notice = [&](const ProviderNotice& n) { agent.emit(ModelNotice{&n}); };
  Compacted done;
  try {
    done = compact(agent, 0, callbacks);
  } catch (const Interrupted&) {
    // Ctrl+C skips the compaction, not the request.
    CompactionEnded ended;
    ended.error = "interrupted";
    agent.emit(ended);
    return AutoCompaction::failed;
  } catch (const std::exception& e) {
    CompactionEnded ended;
    ended.error = e.what();
    agent.emit(ended);
    return AutoCompaction::failed;
  }

  Json dropped = agent.messages.take();
  agent.messages = std::move(done.messages);
  agent.instructions.forget_nested();
  CompactionEnded ended;
  ended.messages = dropped.size();
  ended.tokens_before = before;
  ended.tokens_after = estimate_unpruned(agent);
  std::string record, record_error;
  const auto now = std::chrono::system_clock::now();
  try {
    record = write_compaction_record(
        compaction_record(dropped, done.summary, agent.workdir, before, ended.tokens_after, now),
        now);
  } catch (const std::exception& e) {
    record_error = e.what();
  }
  ended.record = record;
  ended.record_error = record_error;
  agent.emit(ended);
  return AutoCompaction::compacted;
}

Compacted compact_by_hand(Agent& agent, const ModelCallbacks& callbacks) {
  Compacted done = compact(agent, 500, callbacks);
  agent.messages = done.messages;
  agent.instructions.forget_nested();
  return done;
}

}  // namespace velkor
