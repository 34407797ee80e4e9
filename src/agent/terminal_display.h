// The terminal display of a turn: an event sink that draws what the user sees while the agent
// works — the waiting spinner, the reply header and the live echo, the rendered reply in place of
// the echo, the tool call lines with their spinners and result blocks, the context bar, and the
// warnings and errors.
//
// In `notices_only` form (a run whose standard output a script reads) it shows only the lines a
// user must not miss: warnings, the provider's notices, declined calls and errors.
//
// In `plain` form (output that is not a terminal drawn on live: a file, a pipe, NO_COLOR) nothing
// is drawn over: no spinner, no echo, no cursor control. The reply is written once, rendered,
// under its header; tool call lines, result blocks, notices and the context bar are written as in
// full form, coloured only when the output style has colours.
//
// Output goes through p() and out_write(); the spinners draw from their own threads between
// events, and every event that prints stops the running spinner first. Main thread only.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "agent/events.h"
#include "term/spinner.h"

namespace velkor {

class Agent;

class TerminalDisplay : public EventSink {
 public:
  enum class Form { full, notices_only, plain };
  explicit TerminalDisplay(Agent& agent, Form form = Form::full);
  ~TerminalDisplay() override;
  void on(const TurnEvent& event) override;

  // The live echo of one reply; defined in the source file.
  class Echo;

 private:
  void start_round(const RoundStarted& e);
  void text_piece(std::string_view piece);
  void hold_piece(std::string_view piece);  // plain form
  void notice(const ProviderNotice& n);
  void stream_ended(const StreamEnded& e);
  void reply_ready(std::string_view text);
  void tool_started(const ToolStarted& e);
  void tool_finished(const ToolFinished& e);
  void turn_ended(const TurnEnded& e);
  // Stops the round's spinner with `status` when nothing has streamed yet (it still runs then).
  void stop_waiting(const std::string& status, const std::string& colour);

  Agent& agent_;
  Form form_;
  std::chrono::steady_clock::time_point turn_start_;
  std::unique_ptr<Spinner> spinner_;  // the round's or the running tool's
  std::unique_ptr<Echo> echo_;        // the round's
  bool in_tool_ = false;
  double first_piece_secs_ = -1;  // plain form: when the round's reply began, from turn start
};

// Shows a provider notice as the user sees it during any model call (a command's own model job
// included): the wait before a retry as a countdown on `waiting`, the spinner of the call, when
// it draws; everything else, and a retry with no spinner drawing, as a line.
void show_provider_notice(const ProviderNotice& notice, Spinner* waiting);
void print_provider_notice(const ProviderNotice& notice);  // with no spinner
// The line that a stall or a lost connection prints below the reply so far; empty for the
// other notices.
std::string partial_reply_line(const ProviderNotice& notice);

// "⟳ 429 from the provider — retrying in 4 s (1/2)"; a failed connection is a "network error".
std::string retry_notice_text(const ProviderNotice& notice, long secs_left);

// The form for the output style chosen at start-up: full at a terminal drawn on live, else plain.
TerminalDisplay::Form display_form_for_output();

// Prints a reply as rendered Markdown (control characters made visible), its planning sections
// folded when `fold` and the setting ask for it; records on `agent` whether anything was folded.
void print_reply(Agent& agent, const std::string& text, bool fold = true);

}  // namespace velkor
