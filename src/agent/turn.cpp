// The turn loop of Agent::chat, in the order a round runs: stream and echo the reply, recover
// calls written into its text, nudge a short first reply, re-print it rendered, then either end
// the turn with the context bar or run the tool round and go again.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "agent/agent.h"
#include "agent/config.h"
#include "agent/context.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "provider/hermes.h"
#include "term/columns.h"
#include "term/markdown.h"
#include "term/safe_text.h"
#include "term/spinner.h"
#include "term/style.h"
#include "term/thinking.h"
#include "tools/display.h"
#include "tools/registry.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kNudge =
    "Your last response was very short. Please be thorough and use tools if needed.";

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

Json message(const std::string& role, const Json& content) {
  Json m = Json::object();
  m["role"] = role;
  m["content"] = content;
  return m;
}

Json tool_message(const std::string& id, const std::string& content) {
  Json m = Json::object();
  m["role"] = "tool";
  m["tool_call_id"] = id;
  m["content"] = content;
  return m;
}

// The bytes of `text` up to an incomplete UTF-8 sequence at its end (all of it when there is none).
std::size_t complete_utf8_prefix(std::string_view text) {
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
    const auto b = static_cast<unsigned char>(text[size - back]);
    if (b < 0x80) return size;
    if (b >= 0xC0) {
      std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      return need > back ? size - back : size;
    }
  }
  return size;
}

// patience_secs from a fresh read of the configuration; a value that is not a whole number is
// reported once per turn and replaced by the default.
long read_patience() {
  std::string value = load_config().get("patience_secs").value_or("15");
  if (auto n = parse_whole_number(value)) return *n;
  p(c(bYLW, "  ⚠  patience_secs = '" + value + "' in " + config_file_path() +
                " is not a whole number; using 15"));
  return 15;
}

void print_context_bar(long total) {
  double ratio = std::min(1.0, static_cast<double>(total) / MODEL_CTX);
  const std::string& colour = ratio < 0.6 ? bCYN : ratio < 0.85 ? bYLW : bRED;
  long percent = static_cast<long>(std::nearbyint(ratio * 100));
  p(c(bBLK, "  ctx ") + prog_bar(ratio, 20, colour, bBLK) +
    c(bBLK, "  ~" + fmt_thousands(total) + " / " + fmt_thousands(MODEL_CTX) + " tokens  (" +
                std::to_string(percent) + "%)"));
  p(c(bBLK, repeat("─", static_cast<std::size_t>(COLS()))));
}

// Clears the echoed reply: the cursor's row, then one row up for every further terminal row the
// echo took (a long line wraps onto several).
void erase_echo(const std::string& text) {
  std::size_t n = text_rows(visible_controls(text), COLS()) - 1;
  std::string seq = CL;
  for (std::size_t i = 0; i < n; ++i) seq += UP1 + CL;
  out_write(seq);
  out_flush();
}

}  // namespace

void print_reply(Agent& agent, const std::string& text, bool fold) {
  const Settings& settings = agent.settings;
  const std::string markdown = render_markdown(visible_controls(text));
  std::string rendered = collapse_thinking_sections(markdown, fold && settings.thinking_collapse,
                                                    settings.thinking_threshold);
  // Kept so that switching to expanded can show what the fold hid.
  agent.last_folded_reply = rendered != markdown ? text : "";
  static const bool paced = is_terminal(1);
  std::size_t start = 0;
  while (true) {
    std::size_t nl = rendered.find('\n', start);
    p(rendered.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    // The pause only paces a terminal; output to a file or pipe is written at once.
    if (paced) interruptible_sleep(0.001);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  p();
}

namespace {

// The live echo of one round: the spinner until the first piece, then the reply header and the
// pieces in white; silent from the first tool-call markup on, and throughout for a quiet agent.
class StreamEcho {
 public:
  StreamEcho(const Agent& agent, Clock::time_point turn_start, long patience)
      : agent_(agent), turn_start_(turn_start), spinner_("Velkor", static_cast<double>(patience)) {
    if (agent_.quiet) return;
    spinner_.start();
  }

  void on_token(const std::string& piece) {
    if (agent_.quiet) return;
    buffer_ += piece;
    if (!markup_ && (buffer_.find("<tool_call>") != std::string::npos ||
                     buffer_.find("<function=") != std::string::npos)) {
      markup_ = true;
      if (!got_first_) {
        spinner_.stop("assembling tool call…", bYLW);
        got_first_ = true;
        out_write(SHOW);
        out_flush();
      }
      return;
    }
    if (markup_) return;
    if (!got_first_) {
      spinner_.stop();
      got_first_ = true;
      agent_._resp_header(seconds_since(turn_start_));
      out_write(SHOW);
    }
    // A character split between pieces waits for its last byte, so that it is not shown as
    // a replacement character.
    pending_ += piece;
    std::size_t whole = complete_utf8_prefix(pending_);
    if (whole == 0) return;
    std::string shown = visible_controls(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    out_write(bWHT + shown + R);
    out_flush();
    mid_line_ = shown.back() != '\n';
  }

  // Shows what an incomplete character at the end of the stream held back (as a replacement
  // character), so that the echo matches the text its erase measures.
  void flush_pending() {
    if (pending_.empty() || markup_) return;
    out_write(bWHT + visible_controls(pending_) + R);
    out_flush();
    pending_.clear();
    mid_line_ = true;
  }

  // Ends the echo's last line when tool-call markup stopped it part way, so that what follows
  // starts on a line of its own.
  void end_echo_line() {
    if (!mid_line_) return;
    p();
    mid_line_ = false;
  }

  // Stops the spinner with `status` when nothing has streamed yet (it still runs then).
  void stop_waiting(const std::string& status, const std::string& colour = bGRN) {
    if (got_first_ || agent_.quiet) return;
    spinner_.stop(status, colour);
    out_write(SHOW);
    out_flush();
  }

  bool markup_seen() const { return markup_; }

 private:
  const Agent& agent_;
  Clock::time_point turn_start_;
  Spinner spinner_;
  bool got_first_ = false;
  bool markup_ = false;
  bool mid_line_ = false;
  std::string buffer_;
  std::string pending_;
};

struct RoundReply {
  std::string text;
  std::vector<ToolCall> calls;
  bool markup_seen = false;
};

// Calls written into the reply text stand in for an empty call list.
void recover_embedded_calls(RoundReply& reply) {
  if (!reply.calls.empty() || reply.text.empty()) return;
  HermesResult found = _extract_hermes_tool_calls(reply.text, is_tool_name);
  if (found.calls.empty()) return;
  reply.text = found.text;
  reply.calls = std::move(found.calls);
  p(c(bYLW,
      "  ⚡ Detected " + std::to_string(reply.calls.size()) + " XML tool call(s) in response"));
}

// State of one turn, shared by its steps.
struct Turn {
  Clock::time_point start = Clock::now();
  int round = 0;
  bool nudged = false;
  long patience = 15;
  Json request;
  std::string task;  // the user's text, which tags the files the turn changes
};

// The request list: a fresh system prompt and the conversation, pruned when large.
Json request_list(const Agent& agent) { return _request_for(agent._sys(), agent.messages); }

// Streams one model reply with its live echo. On an error or an interrupt the turn ends: the
// outcome is returned, already reported.
std::optional<TurnResult> stream_round(Agent& agent, Turn& turn, bool use_tools,
                                       RoundReply& reply) {
  StreamEcho echo(agent, turn.start, turn.patience);
  ApiResult result;
  try {
    result = agent.client->complete(
        turn.request, [&](const std::string& piece) { echo.on_token(piece); },
        use_tools ? &TOOL_DEFS() : nullptr, agent.settings);
  } catch (const Interrupted&) {
    echo.stop_waiting("interrupted", bYLW);
    if (!agent.quiet) {
      out_write(SHOW);
      p();
    }
    return TurnResult{TurnResult::Outcome::interrupted, "", ""};
  } catch (const std::exception& e) {
    echo.stop_waiting("error", bRED);
    if (!agent.quiet) out_write(SHOW);
    p(c(bRED, "\n  Error: " + visible_controls(e.what())));
    return TurnResult{TurnResult::Outcome::failed, "", e.what()};
  }
  echo.stop_waiting(
      result.tool_calls.empty() ? "done" : std::to_string(result.tool_calls.size()) + " tool(s)");
  reply.text = std::move(result.text);
  reply.calls = std::move(result.tool_calls);
  reply.markup_seen = echo.markup_seen();
  echo.flush_pending();
  if (reply.markup_seen) echo.end_echo_line();
  return std::nullopt;
}

// A short first answer gets one more round with a request to be thorough; the nudge stays out of
// the conversation. Returns whether the round was nudged.
bool nudge_if_short(Turn& turn, const RoundReply& reply, bool use_tools) {
  if (!reply.calls.empty() || !use_tools || reply.text.empty() || turn.round != 1 || turn.nudged ||
      cp_len(strip(reply.text)) >= 40)
    return false;
  p(c(bYLW, "  ⚠  Response too short — retrying with a nudge…"));
  turn.request.push_back(message("assistant", reply.text));
  turn.request.push_back(message("user", kNudge));
  --turn.round;  // the nudged round does not count
  turn.nudged = true;
  return true;
}

// The echo is replaced by the rendered reply; after tool-call markup the echo stopped early, so
// the rendered reply goes below it.
void reprint(Agent& agent, const RoundReply& reply) {
  if (reply.text.empty() || agent.quiet) return;
  if (!reply.markup_seen) erase_echo(reply.text);
  print_reply(agent, reply.text);
}

// What the snapshots of a call's changes have to say goes to the model and the user alike.
void add_snapshot_notes(TR& tr, const std::vector<std::string>& notes) {
  for (const auto& note : notes) {
    tr.data += "\n⚠ " + note;
    tr.preview += "\n⚠ " + note;
  }
}

TR run_tool_call(Agent& agent, const Turn& turn, const ToolCall& call) {
  if (!call.arguments_error.empty())
    return TR(false, "Invalid arguments for " + call.name + ": " + call.arguments_error);
  SnapshotScope snapshots(agent.snapshots.get(), agent.total_turns, turn.task);
  TR tr = agent.tools->run(call.name, call.arguments, agent.workdir);
  add_snapshot_notes(tr, snapshots.notes());
  return tr;
}

TR run_one_call(Agent& agent, const Turn& turn, const ToolCall& call) {
  if (agent.quiet) return run_tool_call(agent, turn, call);
  display_tool_call(call.name, call.arguments);
  Spinner spinner("  " + tool_meta(call.name).label, 999);
  spinner.start();
  const auto t0 = Clock::now();
  TR tr;
  try {
    tr = run_tool_call(agent, turn, call);
  } catch (const Interrupted&) {
    spinner.stop("interrupted", bYLW);
    out_write(SHOW);
    throw;
  }
  double elapsed = seconds_since(t0);
  spinner.stop(fixed(elapsed, 2) + "s", tr.ok ? bGRN : bRED);
  out_write(SHOW);
  display_tool_result(call.name, tr, elapsed, agent.settings.tool_collapse_lines);
  return tr;
}

// The assistant's call message, then one tool message per call (confirmed first when
// destructive), each added to the request and the conversation as it is answered.
void tool_round(Agent& agent, Turn& turn, const RoundReply& reply) {
  agent.total_tools += static_cast<long>(reply.calls.size());
  Json assistant = message("assistant", reply.text.empty() ? Json() : Json(reply.text));
  assistant["tool_calls"] = tool_call_entries(reply.calls);
  turn.request.push_back(assistant);
  agent.messages.push_back(std::move(assistant));

  std::size_t answered = 0;
  try {
    for (const ToolCall& call : reply.calls) {
      std::string content;
      if (DESTRUCTIVE_TOOLS.count(call.name) && call.arguments_error.empty() &&
          !agent._confirm(call.name, call.arguments)) {
        p(c(bYLW, "  Skipped."));
        content = "User declined.";
      } else {
        content = run_one_call(agent, turn, call).data;
      }
      Json answer = tool_message(call.id, content);
      turn.request.push_back(answer);
      agent.messages.push_back(std::move(answer));
      ++answered;
    }
  } catch (const Interrupted&) {
    // Every call of the round must have an answer, or providers reject the next request.
    for (std::size_t i = answered; i < reply.calls.size(); ++i)
      agent.messages.push_back(tool_message(reply.calls[i].id, "Interrupted by the user."));
    throw;
  }
}

}  // namespace

TurnResult Agent::chat(const std::string& user_text, bool use_tools) {
  // However the turn ends, an interrupt included, what it added is kept for --continue.
  struct AutosaveAtEnd {
    Agent& agent;
    ~AutosaveAtEnd() { agent.autosave(); }
  } autosave_at_end{*this};
  messages.push_back(message("user", user_text));
  ++total_turns;
  Turn turn;
  turn.task = user_text;
  turn.request = request_list(*this);
  turn.patience = read_patience();

  TurnResult result{TurnResult::Outcome::loop_limit, "", ""};
  while (turn.round < MAX_LOOPS) {
    ++turn.round;
    RoundReply reply;
    if (auto ended = stream_round(*this, turn, use_tools, reply)) return *ended;
    recover_embedded_calls(reply);

    const long input_estimate = _estimate_tokens(turn.request);
    const long output_estimate = static_cast<long>(cp_len(reply.text) / 4);
    settings.session_input_tokens += input_estimate;
    settings.session_output_tokens += output_estimate;

    if (nudge_if_short(turn, reply, use_tools)) continue;
    reprint(*this, reply);

    if (reply.calls.empty()) {
      if (!quiet) print_context_bar(input_estimate + output_estimate);
      messages.push_back(message("assistant", reply.text));
      result = {TurnResult::Outcome::answered, reply.text, ""};
      break;
    }
    tool_round(*this, turn, reply);
    turn.request = Json();  // the next request is built with the last one gone: it can be large
    turn.request = request_list(*this);
  }

  // Said whenever the last round was used, also when it brought the answer.
  if (turn.round == MAX_LOOPS)
    p(c(bYLW, "\n  ⚠  Reached max loop depth (" + std::to_string(MAX_LOOPS) + ")"));
  return result;
}

}  // namespace velkor
