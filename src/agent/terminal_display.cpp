#include "agent/terminal_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "agent/agent.h"
#include "agent/context.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "provider/hermes.h"
#include "term/columns.h"
#include "term/markdown.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "term/thinking.h"
#include "tools/display.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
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

void print_context_bar(const TurnEnded& e) {
  const long window = std::max(e.context_window, 1L);
  const long total = e.context_tokens;
  double ratio = std::min(1.0, static_cast<double>(total) / static_cast<double>(window));
  const std::string& colour = ratio < 0.6 ? bCYN : ratio < 0.85 ? bYLW : bRED;
  long percent = static_cast<long>(std::nearbyint(ratio * 100));
  p(c(bBLK, "  ctx ") + prog_bar(ratio, 20, colour, bBLK) +
    c(bBLK, "  ~" + fmt_thousands(total) + " / " + fmt_thousands(window) + " tokens  (" +
                std::to_string(percent) + "%)") +
    (e.results_cut ? c(bYLW, "  " + results_cut_note(e.results_cut)) : ""));
  p(c(bBLK, repeat("─", static_cast<std::size_t>(COLS()))));
}

// The line that tells what an automatic compaction did.
std::string compaction_line(const CompactionEnded& e) {
  if (!e.error.empty())
    return c(bYLW, "  ⚠  Compaction failed (" + visible_controls(e.error) +
                       "); the conversation is kept and long tool results are cut instead");
  std::string line = "  ◦ Compacted " + std::to_string(e.messages) + " messages into a summary (" +
                     fmt_thousands(e.tokens_before) + " → " + fmt_thousands(e.tokens_after) +
                     " tokens); /history shows it";
  line += e.record.empty()
              ? "; no record of what was dropped (" + visible_controls(e.record_error) + ")"
              : "; what was dropped: " + visible_controls(e.record);
  return c(bBLK, line);
}

// Clears what was written below the reply header: the cursor's row, then one row up for every
// further terminal row from the first echoed row down (a long line wraps onto several, and after a
// final line feed the cursor stands on a row of its own).
void erase_echo(const std::string& shown) {
  std::size_t n = text_rows(shown, COLS()) - 1;
  std::string seq = CL;
  for (std::size_t i = 0; i < n; ++i) seq += UP1 + CL;
  out_write(seq);
  out_flush();
}

}  // namespace

// The echo of one reply: the pieces in white as they come, silent from the first tool-call
// markup on. Only the text that arrived since the last search is searched for markup (and the
// few bytes before it that could start an opening), so a long reply costs time in proportion to
// its length.
class TerminalDisplay::Echo {
 public:
  // Whether the piece is to be shown; false once markup has been seen.
  bool take(std::string_view piece) {
    if (markup_) return false;
    const std::size_t from =
        buffer_.size() > CALL_MARKUP_MAX - 1 ? buffer_.size() - (CALL_MARKUP_MAX - 1) : 0;
    buffer_ += piece;
    if (holds_call_markup(buffer_, from)) markup_ = true;
    return !markup_;
  }

  void show(std::string_view piece) {
    // A character split between pieces waits for its last byte, so that it is not shown as a
    // replacement character.
    pending_ += piece;
    std::size_t whole = complete_utf8_prefix(pending_);
    if (whole == 0) return;
    std::string shown = visible_controls(std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    out_write(bWHT + shown + R);
    out_flush();
    shown_ += shown;
    mid_line_ = shown.back() != '\n';
  }

  // Shows what an incomplete character at the end of the stream held back (as a replacement
  // character), so that the echo matches the text its erase measures.
  void flush_pending() {
    if (pending_.empty() || markup_) return;
    std::string shown = visible_controls(pending_);
    out_write(bWHT + shown + R);
    out_flush();
    shown_ += shown;
    pending_.clear();
    mid_line_ = true;
  }

  // Ends the echo's last line when tool-call markup stopped it part way, so that what follows
  // starts on a line of its own.
  void end_line() {
    if (!mid_line_) return;
    p();
    mid_line_ = false;
  }

  // A notice line printed below the echo (a stall, a lost connection): the erase takes it with
  // the echo, and it is printed again above the rendered reply.
  void notice_below(const std::string& line) {
    shown_ += "\n" + strip_ansi(line) + "\n";
    mid_line_ = false;
    notices_.push_back(line);
  }

  // Plain form: keeps a piece that is shown, to be written if the reply never arrives whole.
  void hold(std::string_view piece) { held_ += piece; }
  const std::string& held() const { return held_; }

  bool markup_seen() const { return markup_; }
  // Everything written from the first echoed row on, as the terminal shows it.
  const std::string& shown() const { return shown_; }
  const std::vector<std::string>& notices() const { return notices_; }
  bool started = false;  // the first piece has arrived

 private:
  bool markup_ = false;
  bool mid_line_ = false;
  std::string buffer_;
  std::string pending_;
  std::string shown_;
  std::string held_;
  std::vector<std::string> notices_;
};

TerminalDisplay::TerminalDisplay(Agent& agent, Form form) : agent_(agent), form_(form) {}

TerminalDisplay::~TerminalDisplay() = default;

void TerminalDisplay::on(const TurnEvent& event) {
  const bool full = form_ == Form::full;
  // What the user reads of a turn: everything but the live drawing.
  const bool reading = full || form_ == Form::plain;
  std::visit(
      Overloaded{
          [&](const TurnStarted&) { turn_start_ = Clock::now(); },
          [&](const RoundStarted& e) { start_round(e); },
          [&](const TextPiece& e) {
            if (full) text_piece(e.text);
            if (form_ == Form::plain) hold_piece(e.text);
          },
          [&](const ModelNotice& e) { notice(*e.notice); },
          [&](const StreamEnded& e) { stream_ended(e); },
          [&](const CallsRecovered& e) {
            p(c(bYLW, "  ⚡ Detected " + std::to_string(e.count) + " XML tool call(s) in response"));
          },
          [&](const ReplyNudged&) {
            p(c(bYLW, "  ⚠  Response too short — retrying with a nudge…"));
          },
          [&](const ReplyReady& e) {
            if (reading) reply_ready(e.text);
          },
          [&](const ToolProposed&) {},
          [&](const ToolDenied& e) {
            if (e.by == "user") {
              p(c(bYLW, "  Skipped."));
            } else if (e.label.empty()) {
              p(c(bRED, "  ✗ denied by " + visible_controls(e.by)) +
                c(bBLK, "  " + visible_controls(e.reason)));
            } else {
              p(c(bRED, "  ✗ " + visible_controls(e.label)) +
                (e.detail.empty() ? "" : c(bBLK, "  " + visible_controls(e.detail))));
            }
          },
          [&](const Noted& e) { p(c(bGRN, std::string(e.text))); },
          [&](const ToolStarted& e) {
            if (reading) tool_started(e);
          },
          [&](const ToolProgress& e) {
            if (full && in_tool_ && spinner_) spinner_->set_sub(visible_controls(e.text));
          },
          [&](const ToolFinished& e) {
            if (reading) tool_finished(e);
          },
          [&](const Warning& e) { p(c(bYLW, std::string(e.text))); },
          [&](const CompactionStarted&) {
            if (!full) return;
            spinner_ = std::make_unique<Spinner>("Compacting", 15.0);
            spinner_->start();
          },
          [&](const CompactionEnded& e) {
            if (spinner_)
              spinner_->stop(e.error.empty() ? "done" : "error", e.error.empty() ? bGRN : bRED);
            spinner_.reset();
            if (full) out_write(SHOW);
            p(compaction_line(e));
          },
          [&](const TurnEnded& e) { turn_ended(e); },
      },
      event);
}

void TerminalDisplay::start_round(const RoundStarted& e) {
  echo_ = std::make_unique<Echo>();
  first_piece_secs_ = -1;
  if (form_ != Form::full) return;
  spinner_ = std::make_unique<Spinner>("Velkor", static_cast<double>(e.patience));
  spinner_->start();
}

void TerminalDisplay::stop_waiting(const std::string& status, const std::string& colour) {
  if (!spinner_) return;
  spinner_->stop(status, colour);
  spinner_.reset();
  out_write(SHOW);
  out_flush();
}

void TerminalDisplay::text_piece(std::string_view piece) {
  Echo& echo = *echo_;
  const bool show = echo.take(piece);
  if (!show) {
    if (!echo.started) {
      stop_waiting("assembling tool call…", bYLW);
      echo.started = true;
    }
    return;
  }
  if (!echo.started) {
    if (spinner_) {
      spinner_->stop();
      spinner_.reset();
    }
    echo.started = true;
    agent_._resp_header(std::chrono::duration<double>(Clock::now() - turn_start_).count());
    out_write(SHOW);
  }
  echo.show(piece);
}

void TerminalDisplay::hold_piece(std::string_view piece) {
  if (first_piece_secs_ < 0)
    first_piece_secs_ = std::chrono::duration<double>(Clock::now() - turn_start_).count();
  if (echo_->take(piece)) echo_->hold(piece);
}

void TerminalDisplay::notice(const ProviderNotice& n) {
  const std::string below = partial_reply_line(n);
  if (!below.empty() && echo_ && echo_->started && !echo_->markup_seen()) {
    out_write("\n" + below + "\n");
    out_flush();
    echo_->notice_below(below);
    return;
  }
  // Lines are printed as they are while the waiting spinner goes on drawing below them.
  show_provider_notice(n, spinner_.get());
}

void TerminalDisplay::stream_ended(const StreamEnded& e) {
  if (form_ != Form::full) return;
  stop_waiting(e.calls == 0 ? "done" : std::to_string(e.calls) + " tool(s)", bGRN);
  echo_->flush_pending();
  if (echo_->markup_seen()) echo_->end_line();
}

void TerminalDisplay::reply_ready(std::string_view text) {
  if (text.empty()) return;
  const std::string reply(text);
  if (form_ == Form::plain) {
    // Written once, below the header the echo would have opened with.
    echo_ = std::make_unique<Echo>();
    agent_._resp_header(first_piece_secs_ >= 0
                            ? first_piece_secs_
                            : std::chrono::duration<double>(Clock::now() - turn_start_).count());
    print_reply(agent_, reply);
    return;
  }
  // The echo is replaced by the rendered reply; after tool-call markup the echo stopped early,
  // so the rendered reply goes below it.
  if (!echo_->markup_seen()) {
    erase_echo(echo_->shown());
    // They went with the erase, and still say why the reply is cut short.
    for (const auto& line : echo_->notices()) p(line);
  }
  print_reply(agent_, reply);
}

void TerminalDisplay::tool_started(const ToolStarted& e) {
  const ToolDisplay display = display_of(e.row, e.call->name);
  p(tool_call_line(display, e.call->arguments, COLS()));
  in_tool_ = true;
  if (form_ != Form::full) return;
  spinner_ = std::make_unique<Spinner>("  " + display.label, 999);
  spinner_->start();
}

void TerminalDisplay::tool_finished(const ToolFinished& e) {
  in_tool_ = false;
  const std::string& show = terminal_control(SHOW);
  if (!e.result) {
    if (spinner_) spinner_->stop("interrupted", bYLW);
    spinner_.reset();
    out_write(show);
    return;
  }
  if (spinner_) spinner_->stop(fixed(e.seconds, 2) + "s", e.result->ok ? bGRN : bRED);
  spinner_.reset();
  out_write(show);
  for (const auto& line :
       tool_result_lines(*e.result, e.seconds, agent_.settings.tool_collapse_lines))
    p(line);
}

void TerminalDisplay::turn_ended(const TurnEnded& e) {
  const bool full = form_ == Form::full, plain = form_ == Form::plain;
  // What had streamed of a reply that never came whole is still the user's to read.
  if (plain && e.outcome != TurnOutcome::answered && echo_ && !echo_->held().empty()) {
    const std::string held = visible_controls(echo_->held());
    p(held.back() == '\n' ? held.substr(0, held.size() - 1) : held);
  }
  switch (e.outcome) {
    case TurnOutcome::answered:
      if (full || plain) print_context_bar(e);
      break;
    case TurnOutcome::failed:
      stop_waiting("error", bRED);
      if (full) out_write(SHOW);
      p(c(bRED, "\n  Error: " + visible_controls(e.error)));
      break;
    case TurnOutcome::interrupted:
      if (e.in_tool) break;  // the tool's spinner said so; the caller reports the interrupt
      stop_waiting("interrupted", bYLW);
      if (full) {
        out_write(SHOW);
        p();
      }
      if (plain) p(c(bYLW, "  ⚠  Interrupted."));
      break;
    case TurnOutcome::loop_limit:
      break;
  }
  // Said whenever the last round was used, also when it brought the answer.
  if (e.round_limit_reached)
    p(c(bYLW, "\n  ⚠  Reached max loop depth (" + std::to_string(MAX_LOOPS) + ")"));
  spinner_.reset();
}

std::string retry_notice_text(const ProviderNotice& n, long secs_left) {
  const std::string what =
      n.status == 0 ? "network error" : std::to_string(n.status) + " from the provider";
  return "⟳ " + what + " — retrying in " + std::to_string(secs_left) + " s (" +
         std::to_string(n.attempt) + "/" + std::to_string(n.max_retries) + ")";
}

void show_provider_notice(const ProviderNotice& n, Spinner* waiting) {
  if (n.kind != ProviderNotice::Kind::retrying) {
    print_provider_notice(n);
    return;
  }
  if (waiting && waiting->draws_frames()) {
    waiting->count_down(n.wait_secs,
                        [n](long secs_left) { return retry_notice_text(n, secs_left); });
    return;
  }
  p(c(bYLW, "  " + retry_notice_text(n, static_cast<long>(std::ceil(n.wait_secs)))));
}

std::string partial_reply_line(const ProviderNotice& n) {
  if (n.kind == ProviderNotice::Kind::stalled)
    return c(bYLW, "  ⚠  Stream stalled — working with partial response");
  if (n.kind == ProviderNotice::Kind::connection_lost)
    return c(bYLW, "  ⚠  Connection lost — working with partial response");
  if (n.kind == ProviderNotice::Kind::line_dropped)
    return c(bYLW,
             "  ⚠  A line over 16 MB in the stream was left out — working with partial response");
  return "";
}

void print_provider_notice(const ProviderNotice& n) {
  switch (n.kind) {
    case ProviderNotice::Kind::retrying:
      show_provider_notice(n, nullptr);
      break;
    case ProviderNotice::Kind::stalled:
    case ProviderNotice::Kind::connection_lost:
    case ProviderNotice::Kind::line_dropped:
      out_write("\n" + partial_reply_line(n) + "\n");
      out_flush();
      break;
    case ProviderNotice::Kind::key_not_sent:
      p(c(bYLW, "  ⚠  The " + n.provider +
                    " key holds a control character and is not sent; set it again with /key"));
      break;
  }
}

TerminalDisplay::Form display_form_for_output() {
  return live_output() ? TerminalDisplay::Form::full : TerminalDisplay::Form::plain;
}

void print_reply(Agent& agent, const std::string& text, bool fold) {
  const Settings& settings = agent.settings;
  const std::string markdown = render_markdown(visible_controls(text));
  std::string rendered = collapse_thinking_sections(markdown, fold && settings.thinking_collapse,
                                                    settings.thinking_threshold);
  // Kept so that switching to expanded can show what the fold hid.
  agent.last_folded_reply = rendered != markdown ? text : "";
  static const bool paced = is_terminal(1);
  if (!paced) {
    // A file or pipe gets the whole reply in one write.
    rendered += "\n\n";
    out_write(rendered);
    out_flush();
    return;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t nl = rendered.find('\n', start);
    p(rendered.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    interruptible_sleep(0.001);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  p();
}

}  // namespace velkor
