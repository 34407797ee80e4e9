// The result of a one-shot or piped task for scripts (--output-format json): one JSON object on
// standard output with the final reply, whether the task ended in an error and which, the tool
// calls made, the estimated tokens, the model calls and the duration. The recorders wrap the
// agent's model client and tool runner, so what they saw survives an interrupt that ends the
// task; the object itself is built by a pure function. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/model_client.h"
#include "platform/json_text.h"
#include "term/style.h"

namespace velkor {

struct ToolCallRecord {
  std::string name;
  Json arguments;
  bool ok = false;
};

// Passes every call on to `inner` and records its name, arguments and success; a call that Ctrl+C
// ends is recorded as failed before the interrupt passes on.
class RecordingToolRunner : public ToolRunner {
 public:
  explicit RecordingToolRunner(std::shared_ptr<ToolRunner> inner) : inner_(std::move(inner)) {}
  TR run(const std::string& name, const Json& args, const std::string& workdir) override;
  std::vector<ToolCallRecord> calls;

 private:
  std::shared_ptr<ToolRunner> inner_;
};

// Passes every model call on to `inner` and counts them, failed and interrupted ones included.
class CountingModelClient : public ModelClient {
 public:
  explicit CountingModelClient(std::shared_ptr<ModelClient> inner) : inner_(std::move(inner)) {}
  ApiResult complete(const Json& messages, const TokenCallback& on_token, const Json* tools,
                     const Settings& settings) override;
  long calls = 0;

 private:
  std::shared_ptr<ModelClient> inner_;
};

struct TaskReport {
  // "answered", "failed" (the model call failed), "interrupted" (Ctrl+C), "loop_limit" (every
  // round asked for tools), or "no_task" (piped input held nothing to do).
  std::string outcome = "answered";
  std::string reply;  // the final reply text; empty unless answered
  std::string error;  // for failed and interrupted: the message
  std::vector<ToolCallRecord> tool_calls;
  long long input_tokens = 0;  // estimated, as the context bar counts them
  long long output_tokens = 0;
  long rounds = 0;  // model calls made
  long long duration_ms = 0;
};

// {"reply", "is_error", "error" (null when none), "outcome", "tool_calls" (each "name",
// "arguments", "ok"), "input_tokens", "output_tokens", "rounds", "duration_ms"}, in that order.
Json task_report_json(const TaskReport& report);

// A sink for everything but the report: standard error, with styling left out when standard
// error is not a terminal (a log file gets plain lines).
OutputSink diagnostics_sink();

}  // namespace velkor
