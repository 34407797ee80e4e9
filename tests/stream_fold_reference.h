// The stream-line fold as it was first written, over a whole JSON tree per line: the reference
// the in-place reader of provider/stream_reply.cpp is checked against (tests and the stream fuzz
// target). Slow, simple and obviously right; never used by the program.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <string_view>

#include "platform/json_text.h"
#include "platform/text.h"
#include "provider/stream_reply.h"

namespace velkor::reference {

inline const Json* member(const Json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

// A member that is a non-empty text, else nullptr.
inline const std::string* nonempty_text(const Json& obj, const char* name) {
  const Json* v = member(obj, name);
  if (!v || !v->is_string()) return nullptr;
  const auto& s = v->get_ref<const std::string&>();
  return s.empty() ? nullptr : &s;
}

// Missing, null, or anything but a whole number counts as index 0.
inline long long stream_index(const Json& call) {
  const Json* v = member(call, "index");
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<long long>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e18) {
      return static_cast<long long>(d);
    }
  }
  return 0;
}

inline bool handle_stream_line(std::string_view raw, StreamAccumulator& acc,
                               const std::function<void(const std::string&)>& on_token,
                               const std::function<void(long long)>& on_tool_call = {}) {
  std::string line = strip(decode_utf8_lossy(raw));
  if (!starts_with(line, "data:")) return true;
  std::string payload = strip(std::string_view(line).substr(5));
  if (payload == "[DONE]") return false;
  auto parsed = try_parse_json(payload);
  if (!parsed || !parsed->is_object()) return true;

  const Json* choices = member(*parsed, "choices");
  if (!choices || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) {
    return true;  // an empty choice changes nothing
  }
  const Json& choice = (*choices)[0];
  if (const std::string* reason = nonempty_text(choice, "finish_reason")) {
    acc.finish_reason = *reason;
  }
  const Json* delta = member(choice, "delta");
  if (!delta || !delta->is_object()) return true;

  if (const std::string* content = nonempty_text(*delta, "content")) {
    acc.text += *content;
    if (on_token) on_token(*content);
  }
  const Json* calls = member(*delta, "tool_calls");
  if (!calls || !calls->is_array()) return true;
  for (const Json& call : *calls) {
    if (!call.is_object()) continue;
    long long index = stream_index(call);
    auto [it, added] = acc.calls.try_emplace(index);
    if (added && on_tool_call) on_tool_call(index);
    StreamAccumulator::Entry& entry = it->second;
    if (const std::string* id = nonempty_text(call, "id")) entry.id += *id;
    const Json* function = member(call, "function");
    if (!function) continue;
    if (const std::string* name = nonempty_text(*function, "name")) entry.name += *name;
    if (const std::string* args = nonempty_text(*function, "arguments")) entry.arguments += *args;
  }
  return true;
}

}  // namespace velkor::reference
