#include "agent/agent.h"

#include <cstdio>

#include "agent/autosave.h"
#include "agent/sandbox_check.h"
#include "agent/system_prompt.h"
#include "agent/terminal_display.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/random_id.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "tools/builtin_tools.h"

namespace velkor {
Json tool_call_entries(const std::vector<ToolCall>& calls) {
  Json entries = Json::array();
  for (const auto& call : calls) {
    Json fn = Json::object();
    fn["name"] = call.name;
    fn["arguments"] = dump_wire(call.arguments);
    Json entry = Json::object();
    entry["id"] = call.id;
    entry["type"] = "function";
    entry["function"] = std::move(fn);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Agent::Agent(const std::string& dir, Settings s, std::shared_ptr<ModelClient> model_client)
    : workdir(_resolve(current_dir(), dir)),
      memory(workdir),
      settings(std::move(s)),
      session_start(std::chrono::system_clock::now()),
      client(model_client ? std::move(model_client) : std::make_shared<ProviderClient>()),
      sandbox(std::make_shared<Sandbox>(settings.sandbox)),
      tools(builtin_tool_set(sandbox)),
      checks{{"confirmation", confirm_destructive}, {"sandbox", sandbox_check}},
      asker(std::make_shared<TerminalAsker>()),
      events(std::make_shared<TerminalDisplay>(*this)),
      snapshots(std::make_shared<SnapshotJournal>(default_journal_options(workdir))) {
  rules = std::make_shared<RuleBook>();
  rules->place = {workdir, home_dir(), tool_classes(tools)};
  rediscover_instructions();
}

Json Agent::_sys() const {
  Json m = Json::object();
  m["role"] = "system";
  m["content"] = build_system_prompt(workdir, memory.notes, instructions.prompt_block());
  return Json::array({m});
}

long Agent::context_window() const { return MODEL_CTX(settings.model_id); }

Request Agent::request_list() const { return request_for(_sys(), messages, context_window()); }

RequestSize Agent::next_request_size() const {
  return measure_request(_sys(), messages, context_window());
}

std::vector<std::string> Agent::rediscover_instructions() {
  instructions.discover(
      workdir, instruction_options(settings.instruction_files, settings.instruction_bytes));
  return instructions.warnings();
}

void Agent::_resp_header(double elapsed) const {
  int w = COLS();
  char secs[64];
  std::snprintf(secs, sizeof secs, "%.1f", elapsed);
  p();
  p(c(bBLK, "╭─") + c(bMAG, BOLD, " ◈ Velkor ") +
    c(bBLK, repeat("─", static_cast<std::size_t>(std::max(0, w - 24)))) +
    c(bBLK, std::string(" ") + secs + "s ╮"));
  p();
}

const std::string& Agent::ensure_session_id() {
  if (session_id.empty()) session_id = random_uuid();
  return session_id;
}

void Agent::keep_autosave_in(const std::string& path) {
  autosave_file = path;
  autosave_file_id_ = ensure_session_id();
}

void Agent::autosave() {
  try {
    if (!autosave_for.empty()) {
      if (autosave_file.empty() || autosave_file_id_ != ensure_session_id()) {
        autosave_file = autosave_path(autosave_for, session_id);
        autosave_file_id_ = session_id;
      }
      lock.hold(session_id);
    }
    if (autosave_file.empty()) return;
    autosave_journal_.write(autosave_file, workdir, ensure_session_id(), messages);
    autosave_failing_ = false;
  } catch (const Interrupted&) {
    // Nothing in the write waits for Ctrl+C; should that change, the interrupt is kept pending.
    raise_interrupt();
  } catch (const std::exception& e) {
    if (!autosave_failing_)
      emit(Warning{"  ⚠  Autosave failed: " + visible_controls(e.what()) +
                   " (the conversation is not kept for --continue)"});
    autosave_failing_ = true;
  }
}

}  // namespace velkor
