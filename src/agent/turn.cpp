// The turn loop of Agent::chat, in the order a round runs: stream the reply, recover calls written
// into its text, nudge a short first reply, show it, then either end the turn or run the tool
// round and go again. Nothing here prints: every step is reported to the agent's event sink.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include "agent/agent.h"
#include "agent/auto_compact.h"
#include "agent/config.h"
#include "agent/context.h"
#include "agent/hook_calls.h"
#include "platform/allocator.h"
#include "platform/interrupt.h"
#include "platform/key_watch.h"
#include "platform/line_editor.h"
#include "platform/text.h"
#include "provider/hermes.h"
#include "term/safe_text.h"
#include "tools/registry.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kNudge =
    "Your last response was very short. Please be thorough and use tools if needed.";

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

Json message(const std::string& role, const Json& content) {
  Json m = Json::object();
  m["role"] = role;
  m["content"] = content;
  return m;
}

Json tool_message(const std::string& id, std::string content) {
  Json m = Json::object();
  m["role"] = "tool";
  m["tool_call_id"] = id;
  m["content"] = std::move(content);  // a result can be megabytes: held once, not twice
  return m;
}

// patience_secs from the configuration read at the start of the turn; a value that is not a whole
// number is reported once per turn and replaced by the default.
long read_patience(const Agent& agent, const ConfigMap& config) {
  std::string value = config.get("patience_secs").value_or("15");
  if (auto n = parse_whole_number(value)) return *n;
  agent.emit(Warning{"  ⚠  patience_secs = '" + visible_name(value) + "' in " +
                     visible_name(config_file_path()) + " is not a whole number; using 15"});
  return 15;
}

// compact_at the same way: /config changes it for the next turn.
std::optional<double> read_compact_at(const Agent& agent, const ConfigMap& config) {
  std::string warning;
  auto at = parse_compact_at(config.get("compact_at").value_or(""), &warning);
  if (!warning.empty()) agent.emit(Warning{"  ⚠  " + visible_name(warning)});
  return at;
}

struct RoundReply {
  std::string text;
  std::vector<ToolCall> calls;
};

// State of one turn, shared by its steps.
struct Turn {
  int round = 0;
  bool nudged = false;
  long patience = 15;
  std::optional<double> compact_at;
  bool compaction_failed = false;  // not tried again in this turn
  // Refers to the conversation: rebuilt after every change of it.
  Request request;
  std::string task;                        // the user's text, which tags the files the turn changes
  std::set<std::string> undo_notes_shown;  // each said once in a turn
  long long input_tokens = 0;
  long long output_tokens = 0;
};

// The request list: a fresh system prompt and the conversation, compacted first when it would pass
// compact_at, pruned when large.
Request next_request(Agent& agent, Turn& turn) {
  if (!turn.compaction_failed &&
      compact_before_request(agent, turn.compact_at) == AutoCompaction::failed)
    turn.compaction_failed = true;
  return agent.request_list();
}

TurnEnded ending(TurnOutcome outcome, std::string_view error = {}) {
  TurnEnded e;
  e.outcome = outcome;
  e.error = error;
  return e;
}

TurnResult end_turn(const Agent& agent, const Turn& turn, TurnEnded ended) {
  ended.rounds = turn.round;
  ended.input_tokens = turn.input_tokens;
  ended.output_tokens = turn.output_tokens;
  agent.emit(ended);
  return TurnResult{ended.outcome, std::string(ended.text), std::string(ended.error)};
}

// Streams one model reply. On an error or an interrupt the turn ends: the outcome is returned,
// already reported.
// A provider that refuses a request because of one tool a source offers gets the request again
// without that tool, so that one bad server does not break every turn.
bool set_aside_rejected_tool(Agent& agent, const std::string& error) {
  for (const auto& source : agent.tool_sources) {
    if (auto warning = source->set_aside_rejected(agent.tools, error)) {
      agent.emit(Warning{*warning});
      return true;
    }
  }
  return false;
}

std::optional<TurnResult> stream_round(Agent& agent, Turn& turn, bool use_tools,
                                       RoundReply& reply) {
  for (const auto& line : sync_tool_sources(agent)) agent.emit(Warning{line});
  agent.emit(RoundStarted{turn.round, turn.patience});
  ModelCallbacks callbacks;
  callbacks.on_token = [&](const std::string& piece) { agent.emit(TextPiece{piece}); };
  callbacks.on_notice = [&](const ProviderNotice& n) { agent.emit(ModelNotice{&n}); };
  ApiResult result;
  while (true) {
    try {
      result = agent.client->complete(turn.request.messages(), callbacks,
                                      use_tools ? &agent.tools.schemas() : nullptr, agent.settings);
      break;
    } catch (const Interrupted&) {
      return end_turn(agent, turn, ending(TurnOutcome::interrupted, "Interrupted"));
    } catch (const std::exception& e) {
      if (use_tools && set_aside_rejected_tool(agent, e.what())) continue;
      return end_turn(agent, turn, ending(TurnOutcome::failed, e.what()));
    }
  }
  agent.emit(StreamEnded{result.tool_calls.size()});
  reply.text = std::move(result.text);
  reply.calls = std::move(result.tool_calls);
  return std::nullopt;
}

// Calls written into the reply text stand in for an empty call list.
void recover_embedded_calls(const Agent& agent, RoundReply& reply) {
  if (!reply.calls.empty() || reply.text.empty()) return;
  HermesResult found = _extract_hermes_tool_calls(
      reply.text, [&](const std::string& name) { return agent.tools.contains(name); });
  if (found.calls.empty()) return;
  reply.text = found.text;
  reply.calls = std::move(found.calls);
  agent.emit(CallsRecovered{reply.calls.size()});
}

// A short first answer gets one more round with a request to be thorough; the nudge stays out of
// the conversation. Returns whether the round was nudged.
bool nudge_if_short(const Agent& agent, Turn& turn, const RoundReply& reply, bool use_tools) {
  if (!reply.calls.empty() || !use_tools || reply.text.empty() || turn.round != 1 || turn.nudged ||
      cp_len(strip(reply.text)) >= 40)
    return false;
  agent.emit(ReplyNudged{});
  turn.request.add(message("assistant", reply.text));
  turn.request.add(message("user", kNudge));
  --turn.round;  // the nudged round does not count
  turn.nudged = true;
  return true;
}

// What the snapshots of a call's changes have to say (undo is off for a file) goes to the model
// in the result; the user is told on a line of its own after the call, where no folding of a long
// result hides it, and each note once in a turn. The notes still to be shown are returned.
std::vector<std::string> add_snapshot_notes(TR& tr, const std::vector<std::string>& notes,
                                            Turn& turn) {
  std::vector<std::string> fresh;
  for (const auto& note : notes) {
    tr.data += "\n⚠ " + note;
    if (turn.undo_notes_shown.insert(note).second) fresh.push_back(note);
  }
  return fresh;
}

TR run_row(Agent& agent, Turn& turn, const ToolRow* row, const ToolCall& call,
           std::vector<std::string>& undo_notes) {
  if (!row || !row->snapshots) return run_tool(row, call.name, call.arguments, agent.workdir);
  SnapshotScope snapshots(agent.snapshots.get(), agent.total_turns, turn.task);
  TR tr = run_tool(row, call.name, call.arguments, agent.workdir);
  undo_notes = add_snapshot_notes(tr, snapshots.notes(), turn);
  return tr;
}

// One call, from the proposal to its result: the checks (and any question), then the run. The
// content of the tool message is returned.
std::string run_call(Agent& agent, Turn& turn, const ToolCall& call) {
  const ToolRow* row = agent.tools.find(call.name);
  agent.emit(ToolProposed{&call, row});
  if (!call.arguments_error.empty()) {
    // Arguments cut off by the length limit or a stall must not run the tool with its defaults.
    const std::string reason = "Invalid arguments for " + call.name + ": " + call.arguments_error;
    TR failed(false, reason);
    agent.emit(ToolStarted{&call, row});
    agent.emit(ToolFinished{&call, &failed, 0});
    return reason;
  }
  if (row) {
    CallDecision decision = decide_call(agent.checks, PendingCall{call, *row, agent}, *agent.asker);
    if (decision.note_failed) {
      agent.emit(Warning{decision.note});
    } else if (!decision.note.empty()) {
      agent.emit(Noted{decision.note});
    }
    if (!decision.allowed) {
      agent.emit(ToolDenied{&call, decision.reason, decision.by, decision.label, decision.detail});
      return decision.reason;
    }
  }
  agent.emit(ToolStarted{&call, row});
  const auto t0 = Clock::now();
  TR tr;
  std::vector<std::string> undo_notes;
  try {
    tr = run_row(agent, turn, row, call, undo_notes);
  } catch (const Interrupted&) {
    agent.emit(ToolFinished{&call, nullptr, seconds_since(t0)});
    throw;
  }
  for (const auto& w :
       attach_nested_instructions(agent.instructions, row, call.arguments, agent.workdir, tr))
    agent.emit(Warning{"  ⚠  " + visible_name(w)});
  agent.emit(ToolFinished{&call, &tr, seconds_since(t0)});
  for (const auto& note : undo_notes) agent.emit(Warning{"  ⚠  " + visible_controls(note)});
  run_post_tool_hooks(agent, call, tr);
  return std::move(tr.data);
}

// The assistant's call message, then one tool message per call, each added to the conversation
// as it is answered; the next request is built from the conversation afterwards (a result held in
// both would cost it twice meanwhile).
void tool_round(Agent& agent, Turn& turn, const RoundReply& reply) {
  agent.total_tools += static_cast<long>(reply.calls.size());
  Json assistant = message("assistant", reply.text.empty() ? Json() : Json(reply.text));
  assistant["tool_calls"] = tool_call_entries(reply.calls);
  agent.messages.push_back(std::move(assistant));

  std::size_t answered = 0;
  try {
    for (const ToolCall& call : reply.calls) {
      agent.messages.push_back(tool_message(call.id, run_call(agent, turn, call)));
      ++answered;
    }
  } catch (const Interrupted&) {
    // Every call of the round must have an answer, or providers reject the next request.
    for (std::size_t i = answered; i < reply.calls.size(); ++i)
      agent.messages.push_back(tool_message(reply.calls[i].id, "Interrupted by the user."));
    TurnEnded ended = ending(TurnOutcome::interrupted, "Interrupted");
    ended.in_tool = true;
    end_turn(agent, turn, ended);
    throw;
  }
}

}  // namespace

std::vector<std::string> sync_tool_sources(Agent& agent) {
  std::vector<std::string> lines;
  for (const auto& source : agent.tool_sources) {
    std::vector<std::string> got = source->sync(agent.tools);
    lines.insert(lines.end(), got.begin(), got.end());
  }
  return lines;
}

TurnResult Agent::chat(const std::string& user_text, bool use_tools) {
  // However the turn ends, an interrupt included, what it added is kept for --continue; then,
  // with the turn's buffers gone, the memory they took goes back to the system for the wait.
  struct AtTheEnd {
    Agent& agent;
    ~AtTheEnd() {
      agent.autosave();
      release_free_memory();
    }
  } at_the_end{*this};
  ensure_session_id();
  // Esc stops the turn as Ctrl+C does.
  EscInterrupts esc(editor_takes_paste_markers());
  std::string sent = user_text;
  if (auto kept_back = run_prompt_hooks(*this, sent)) return *kept_back;
  messages.push_back(message("user", sent));
  ++total_turns;
  emit(TurnStarted{user_text});
  Turn turn;
  turn.task = user_text;
  const ConfigMap config = load_config();
  turn.patience = read_patience(*this, config);
  turn.compact_at = read_compact_at(*this, config);
  turn.request = next_request(*this, turn);

  TurnEnded ended = ending(TurnOutcome::loop_limit);
  std::string answer;
  while (turn.round < MAX_LOOPS) {
    ++turn.round;
    RoundReply reply;
    if (auto stopped = stream_round(*this, turn, use_tools, reply)) return *stopped;
    recover_embedded_calls(*this, reply);

    const long input_estimate = turn.request.tokens();
    const long output_estimate = static_cast<long>(cp_len(reply.text) / 4);
    settings.session_input_tokens += input_estimate;
    settings.session_output_tokens += output_estimate;
    turn.input_tokens += input_estimate;
    turn.output_tokens += output_estimate;

    if (nudge_if_short(*this, turn, reply, use_tools)) continue;
    emit(ReplyReady{reply.text});

    if (reply.calls.empty()) {
      messages.push_back(message("assistant", reply.text));
      answer = std::move(reply.text);
      ended = ending(TurnOutcome::answered);
      // What the next request would carry, as /context counts it.
      const RequestSize next = next_request_size();
      ended.context_tokens = next.tokens;
      ended.context_window = context_window();
      ended.results_cut = next.results_cut;
      break;
    }
    // The request refers to the conversation, which the tool round adds to; the next one is built
    // with this one gone.
    turn.request = Request();
    tool_round(*this, turn, reply);
    turn.request = next_request(*this, turn);
  }
  ended.text = answer;
  ended.round_limit_reached = turn.round == MAX_LOOPS;
  TurnResult result = end_turn(*this, turn, ended);
  run_stop_hooks(*this);
  return result;
}

}  // namespace velkor
