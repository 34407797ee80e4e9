// Folding the lines of a streamed chat-completion response into a reply: text, finish reason and
// tool calls. Pure functions over an accumulator owned by one attempt of `api_call`.
//
// Each raw line is decoded as UTF-8 (invalid bytes become U+FFFD) and trimmed; only "data:" lines
// count, "data: [DONE]" ends the stream, and payloads that are not JSON objects are ignored. Of the
// first choice, a non-empty "finish_reason" replaces the finish reason, non-empty "content" is
// appended to the text, and "tool_calls" fragments are appended per stream index to that call's
// id, name and arguments texts, which are parsed only at the end. A payload is read in place for
// just these members (no JSON tree is built), with the result a JSON tree would give: where a
// member name repeats, the last one counts.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "provider/api_client.h"

namespace velkor {

struct StreamAccumulator {
  struct Entry {
    std::string id, name, arguments;
  };
  std::string text;
  std::string finish_reason = "stop";
  std::map<long long, Entry> calls;  // by stream index
  // Buffers reused from line to line, so that reading a line allocates nothing.
  struct Scratch {
    std::string decoded;   // a line with ill-formed UTF-8, decoded
    std::string fragment;  // the content fragment of the line
  } scratch;
};

// Folds one raw line into `acc`. `on_token` gets every non-empty content fragment and
// `on_tool_call` every newly seen stream index; either may be empty. Returns false when the line
// ends the stream.
bool handle_stream_line(std::string_view raw, StreamAccumulator& acc,
                        const std::function<void(const std::string&)>& on_token,
                        const std::function<void(long long)>& on_tool_call = {});

inline const std::string STALL_MARKER = "\n\n*[response truncated — stalled stream]*";
inline const std::string LOST_MARKER = "\n\n*[response truncated — connection lost]*";

// The reply of a stalled (or broken) stream: cut after the last ".\n", ". " or "\n" (tried in that
// order) that lies past the middle of the text, trailing white space removed and `marker`
// appended; the text unchanged when no mark qualifies. Positions count characters, not bytes.
std::string cut_stalled_text(const std::string& text, const std::string& marker = STALL_MARKER);

// The gathered calls in ascending index: id "tc_<index>" when none was sent; arguments parsed,
// an empty object when empty, malformed or not an object.
std::vector<ToolCall> finish_tool_calls(const StreamAccumulator& acc);

}  // namespace velkor
