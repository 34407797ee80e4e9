// The result of a one-shot or piped task for scripts (--output-format json): one JSON object on
// standard output with the final reply, whether the task ended in an error and which, the tool
// calls made, the estimated tokens, the model calls and the duration. A recorder among the agent's
// event sinks keeps what the object needs, so what it saw survives an interrupt that ends the
// task; the object itself is built by a pure function. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/events.h"
#include "platform/json_text.h"
#include "term/style.h"

namespace velkor {

struct ToolCallRecord {
  std::string name;
  Json arguments;
  bool ok = false;
};

// A call that did not run: `rule` is who decided — "<file>:<line>" of a rule, "needs approval"
// when the mode turned a question into a denial, "user" when the user said no.
struct DenialRecord {
  std::string name;
  Json arguments;
  std::string rule;
};

// Keeps what a task's result object needs from the events of its turns: the tool calls with
// their outcomes (declined ones and calls that Ctrl+C ended count as failed), the model calls
// made, and how the last turn ended.
class TaskRecorder : public EventSink {
 public:
  void on(const TurnEvent& event) override;

  std::vector<ToolCallRecord> calls;
  std::vector<DenialRecord> denials;
  long rounds = 0;      // model calls, failed, nudged and interrupted ones included
  std::string outcome;  // of the last turn; empty before one ended
  std::string reply;
  std::string error;
  long long input_tokens = 0;
  long long output_tokens = 0;
};

struct TaskReport {
  // "answered", "failed" (the model call failed), "interrupted" (Ctrl+C), "loop_limit" (every
  // round asked for tools), or "no_task" (piped input held nothing to do).
  std::string outcome = "answered";
  std::string reply;  // the final reply text; empty unless answered
  std::string error;  // for failed and interrupted: the message
  std::vector<ToolCallRecord> tool_calls;
  std::vector<DenialRecord> denials;
  long long input_tokens = 0;  // estimated, as the context bar counts them
  long long output_tokens = 0;
  long rounds = 0;  // model calls made
  long long duration_ms = 0;
};

// {"reply", "is_error", "error" (null when none), "outcome", "tool_calls" (each "name",
// "arguments", "ok"), "denials" (each "name", "arguments", "rule"), "input_tokens",
// "output_tokens", "rounds", "duration_ms"}, in that order.
Json task_report_json(const TaskReport& report);

// Writes `line` and a line feed to standard output at once; false when they could not be written
// whole (a closed pipe, a full disk).
bool write_stdout_line(std::string_view line);

// A sink for everything but the report: standard error, with styling left out when the output
// style (chosen for standard error at start-up: NO_COLOR, FORCE_COLOR, a terminal or not) has no
// colours, so that a log file gets plain lines.
OutputSink diagnostics_sink();

}  // namespace velkor
