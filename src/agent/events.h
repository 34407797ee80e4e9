// What a turn reports as it runs. The turn loop prints nothing itself: it hands each event to the
// agent's sink, and the sinks decide what to show — the terminal display (agent/terminal_display.h)
// draws the spinner, the echo and the tool lines, a script's report (driver/task_report.h) keeps
// what the result object needs.
//
// Events are plain values handed to the sink on the main thread, in the order things happen. The
// texts and records they point to live only for the call: a sink copies what it keeps. A sink
// that raises Interrupted passes it to the turn loop like any other Ctrl+C; other exceptions from
// a sink are faults of the sink.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "provider/api_client.h"
#include "provider/tool_call.h"
#include "tools/tool_result.h"
#include "tools/tool_set.h"

namespace velkor {

enum class TurnOutcome {
  answered,     // the model answered without tool calls
  failed,       // the model call failed
  interrupted,  // Ctrl+C ended the turn
  loop_limit,   // every round asked for tools
};

struct TurnStarted {
  std::string_view task;
};
// A model call starts; `patience` is the waiting spinner's patience in seconds.
struct RoundStarted {
  int round = 0;
  long patience = 15;
};
struct TextPiece {
  std::string_view text;
};
// The provider waits before another attempt, or a stream stalled, or a key cannot be sent.
struct ModelNotice {
  const ProviderNotice* notice = nullptr;
};
// The model call returned, with `calls` tool calls from the stream.
struct StreamEnded {
  std::size_t calls = 0;
};
// `count` tool calls were found written into the reply text.
struct CallsRecovered {
  std::size_t count = 0;
};
// A short first reply is asked again, with a nudge to be thorough.
struct ReplyNudged {};
// The reply text of a round as it stands after recovery, to be shown rendered.
struct ReplyReady {
  std::string_view text;
};
// The model asked for a call; `row` is null for a tool the agent does not offer.
struct ToolProposed {
  const ToolCall* call = nullptr;
  const ToolRow* row = nullptr;
};
// A call that does not run: `reason` is what the model gets, `by` who decided ("user" when the
// user declined at the question).
struct ToolDenied {
  const ToolCall* call = nullptr;
  std::string_view reason;
  std::string_view by;
  // What the display says after "✗ " and, dimmed, after that; an empty label stands for
  // "denied by <by>" with the reason.
  std::string_view label;
  std::string_view detail;
};
// A line confirming what an answer changed (the rule an "always" or "never" answer wrote).
struct Noted {
  std::string_view text;
};
struct ToolStarted {
  const ToolCall* call = nullptr;
  const ToolRow* row = nullptr;
};
// What a running call says of its progress (a tool server's progress notification).
struct ToolProgress {
  std::string_view text;
};
// `result` is null when Ctrl+C ended the call.
struct ToolFinished {
  const ToolCall* call = nullptr;
  const TR* result = nullptr;
  double seconds = 0;
};
// A line the user should see whatever else is shown (a bad setting, a failed autosave).
struct Warning {
  std::string_view text;
};
// The conversation is about to be summarised because the next request would pass compact_at.
struct CompactionStarted {
  std::size_t messages = 0;
  long tokens = 0;  // what the request would hold
  long window = 0;
};
// `error` is empty when the compaction worked; then `record` names the file that keeps what was
// dropped (empty when it could not be written, `record_error` saying why).
struct CompactionEnded {
  std::string_view error;
  std::size_t messages = 0;  // compacted
  long tokens_before = 0;
  long tokens_after = 0;
  std::string_view record;
  std::string_view record_error;
};
struct TurnEnded {
  TurnOutcome outcome = TurnOutcome::answered;
  std::string_view text;   // answered: the answer
  std::string_view error;  // failed: the message
  int rounds = 0;          // rounds used, the nudged one not counted
  bool round_limit_reached = false;
  bool in_tool = false;  // interrupted while a tool ran (the interrupt passes on to the caller)
  long long input_tokens = 0;  // estimated for the whole turn
  long long output_tokens = 0;
  long context_tokens = 0;      // what the next request would hold (the answer included)
  long context_window = 0;      // the active model's window
  std::size_t results_cut = 0;  // tool results that request cuts to fit
};

using TurnEvent = std::variant<TurnStarted, RoundStarted, TextPiece, ModelNotice, StreamEnded,
                               CallsRecovered, ReplyNudged, ReplyReady, ToolProposed, ToolDenied,
                               Noted, ToolStarted, ToolProgress, ToolFinished, Warning,
                               CompactionStarted, CompactionEnded, TurnEnded>;

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void on(const TurnEvent& event) = 0;
};

// Hands every event to each sink in turn.
class FanOutSink : public EventSink {
 public:
  explicit FanOutSink(std::vector<std::shared_ptr<EventSink>> sinks) : sinks_(std::move(sinks)) {}
  void on(const TurnEvent& event) override {
    for (const auto& sink : sinks_) sink->on(event);
  }

 private:
  std::vector<std::shared_ptr<EventSink>> sinks_;
};

}  // namespace velkor
