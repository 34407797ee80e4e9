// The event stream of a one-shot or piped task for scripts (--output-format stream-json): one
// JSON object per line on standard output, written as things happen.
//
//   {"type": "system", "subtype": "init", "session_id", "model", "provider", "cwd", "tools"}
//   {"type": "assistant", "text"}        each streamed piece, or each whole reply (not partial)
//   {"type": "tool_use", "id", "name", "arguments"}
//   {"type": "tool_result", "id", "ok", "duration_ms", "output"}   output cut to 2,000 characters
//   {"type": "retry", "status", "wait_ms", "attempt"}              status null: no connection
//   {"type": "result", <the members of the json result>, "session_id"}   always last
//
// Lines are written in the wire form (every character outside printable ASCII escaped, invalid
// UTF-8 replaced), so each is valid JSON whatever the bytes of a reply or a tool's output. The
// line builders are pure; the sink hands each line to a writer and notes when one could not be
// written. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/events.h"
#include "platform/json_fwd.h"

namespace velkor {

inline constexpr std::size_t kStreamOutputChars = 2000;

struct StreamInit {
  std::string session_id, model, provider, cwd;
  std::vector<std::string> tools;
};

Json stream_init_json(const StreamInit& init);
Json stream_text_json(std::string_view text);
Json stream_tool_use_json(const ToolCall& call);
Json stream_tool_result_json(const std::string& id, bool ok, double seconds,
                             std::string_view output);
Json stream_retry_json(const ProviderNotice& notice);
// `report`: the object of --output-format json.
Json stream_result_json(const Json& report, const std::string& session_id);

class StreamJsonSink : public EventSink {
 public:
  // Writes one line (without its line feed, which the writer adds); false when it could not.
  using LineWriter = std::function<bool(std::string_view line)>;
  // `partial`: a line per streamed piece; otherwise a line per whole reply.
  StreamJsonSink(LineWriter write, bool partial);
  void on(const TurnEvent& event) override;

  // Writes one line of `value`.
  void write(const Json& value);
  // Whether every line so far was written.
  bool ok() const { return ok_; }

 private:
  LineWriter write_;
  bool partial_;
  bool ok_ = true;
};

}  // namespace velkor
