#include "driver/task_report.h"

#include <cstdio>

namespace velkor {

namespace {

const char* outcome_name(TurnOutcome outcome) {
  switch (outcome) {
    case TurnOutcome::answered:
      return "answered";
    case TurnOutcome::failed:
      return "failed";
    case TurnOutcome::interrupted:
      return "interrupted";
    case TurnOutcome::loop_limit:
      return "loop_limit";
  }
  return "answered";
}

}  // namespace

void TaskRecorder::on(const TurnEvent& event) {
  if (std::holds_alternative<RoundStarted>(event)) {
    ++rounds;
  } else if (const auto* f = std::get_if<ToolFinished>(&event)) {
    calls.push_back({f->call->name, f->call->arguments, f->result && f->result->ok});
  } else if (const auto* d = std::get_if<ToolDenied>(&event)) {
    calls.push_back({d->call->name, d->call->arguments, false});
    denials.push_back({d->call->name, d->call->arguments, std::string(d->by)});
  } else if (const auto* t = std::get_if<TurnEnded>(&event)) {
    outcome = outcome_name(t->outcome);
    reply = std::string(t->text);
    error = std::string(t->error);
    input_tokens += t->input_tokens;
    output_tokens += t->output_tokens;
  }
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
  Json denials = Json::array();
  for (const auto& d : report.denials) {
    Json entry = Json::object();
    entry["name"] = d.name;
    entry["arguments"] = d.arguments;
    entry["rule"] = d.rule;
    denials.push_back(std::move(entry));
  }
  out["denials"] = std::move(denials);
  out["input_tokens"] = report.input_tokens;
  out["output_tokens"] = report.output_tokens;
  out["rounds"] = report.rounds;
  out["duration_ms"] = report.duration_ms;
  return out;
}

bool write_stdout_line(std::string_view line) {
  const bool whole = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                     std::fputc('\n', stdout) != EOF;
  return std::fflush(stdout) == 0 && whole && !std::ferror(stdout);
}

OutputSink diagnostics_sink() {
  // The output style was chosen for standard error; what is written without the kit is held to
  // it too.
  const bool keep = styled();
  return [keep](std::string_view s) {
    const std::string text = keep ? std::string(s) : strip_ansi(s);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
}

}  // namespace velkor
