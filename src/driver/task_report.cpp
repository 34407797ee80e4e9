#include "driver/task_report.h"

#include <cstdio>

#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace velkor {

TR RecordingToolRunner::run(const std::string& name, const Json& args, const std::string& workdir) {
  try {
    TR result = inner_->run(name, args, workdir);
    calls.push_back({name, args, result.ok});
    return result;
  } catch (const Interrupted&) {
    calls.push_back({name, args, false});
    throw;
  }
}

ApiResult CountingModelClient::complete(const Json& messages, const TokenCallback& on_token,
                                        const Json* tools, const Settings& settings) {
  ++calls;
  return inner_->complete(messages, on_token, tools, settings);
}

Json task_report_json(const TaskReport& report) {
  Json calls = Json::array();
  for (const auto& call : report.tool_calls) {
    Json entry = Json::object();
    entry["name"] = call.name;
    entry["arguments"] = call.arguments;
    entry["ok"] = call.ok;
    calls.push_back(std::move(entry));
  }
  const bool is_error = report.outcome == "failed" || report.outcome == "interrupted";
  Json out = Json::object();
  out["reply"] = report.reply;
  out["is_error"] = is_error;
  out["error"] = is_error ? Json(report.error) : Json();
  out["outcome"] = report.outcome;
  out["tool_calls"] = std::move(calls);
  out["input_tokens"] = report.input_tokens;
  out["output_tokens"] = report.output_tokens;
  out["rounds"] = report.rounds;
  out["duration_ms"] = report.duration_ms;
  return out;
}

OutputSink diagnostics_sink() {
  const bool styled = is_terminal(2);
  return [styled](std::string_view s) {
    const std::string text = styled ? std::string(s) : strip_ansi(s);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
}

}  // namespace velkor
