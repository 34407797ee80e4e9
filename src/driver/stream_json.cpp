#include "driver/stream_json.h"

#include <cmath>

#include "platform/json_text.h"
#include "platform/text.h"

namespace velkor {
namespace {

Json typed(const char* type) {
  Json j = Json::object();
  j["type"] = type;
  return j;
}

long long millis(double seconds) {
  return std::isfinite(seconds) ? std::llround(std::max(0.0, seconds) * 1000) : 0;
}

}  // namespace

Json stream_init_json(const StreamInit& init) {
  Json j = typed("system");
  j["subtype"] = "init";
  j["session_id"] = init.session_id;
  j["model"] = init.model;
  j["provider"] = init.provider;
  j["cwd"] = init.cwd;
  j["tools"] = init.tools;
  return j;
}

Json stream_text_json(std::string_view text) {
  Json j = typed("assistant");
  j["text"] = std::string(text);
  return j;
}

Json stream_tool_use_json(const ToolCall& call) {
  Json j = typed("tool_use");
  j["id"] = call.id;
  j["name"] = call.name;
  j["arguments"] = call.arguments;
  return j;
}

Json stream_tool_result_json(const std::string& id, bool ok, double seconds,
                             std::string_view output) {
  Json j = typed("tool_result");
  j["id"] = id;
  j["ok"] = ok;
  j["duration_ms"] = millis(seconds);
  j["output"] = cp_prefix(output, kStreamOutputChars);
  return j;
}

Json stream_retry_json(const ProviderNotice& notice) {
  Json j = typed("retry");
  j["status"] = notice.status == 0 ? Json() : Json(notice.status);
  j["wait_ms"] = millis(notice.wait_secs);
  j["attempt"] = notice.attempt;
  return j;
}

Json stream_result_json(const Json& report, const std::string& session_id) {
  Json j = typed("result");
  for (const auto& [key, value] : report.items()) j[key] = value;
  j["session_id"] = session_id;
  return j;
}

StreamJsonSink::StreamJsonSink(LineWriter write, bool partial)
    : write_(std::move(write)), partial_(partial) {}

void StreamJsonSink::write(const Json& value) {
  if (!write_(dump_wire(value))) ok_ = false;
}

void StreamJsonSink::on(const TurnEvent& event) {
  if (const auto* piece = std::get_if<TextPiece>(&event)) {
    if (partial_ && !piece->text.empty()) write(stream_text_json(piece->text));
  } else if (const auto* ready = std::get_if<ReplyReady>(&event)) {
    if (!partial_ && !ready->text.empty()) write(stream_text_json(ready->text));
  } else if (const auto* proposed = std::get_if<ToolProposed>(&event)) {
    write(stream_tool_use_json(*proposed->call));
  } else if (const auto* finished = std::get_if<ToolFinished>(&event)) {
    const TR* result = finished->result;
    write(stream_tool_result_json(
        finished->call->id, result && result->ok, finished->seconds,
        result ? std::string_view(result->data) : std::string_view("Interrupted by the user.")));
  } else if (const auto* denied = std::get_if<ToolDenied>(&event)) {
    write(stream_tool_result_json(denied->call->id, false, 0, denied->reason));
  } else if (const auto* notice = std::get_if<ModelNotice>(&event)) {
    if (notice->notice->kind == ProviderNotice::Kind::retrying)
      write(stream_retry_json(*notice->notice));
  }
}

}  // namespace velkor
