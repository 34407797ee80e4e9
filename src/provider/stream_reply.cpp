#include "provider/stream_reply.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/json_reader.h"
#include "platform/text.h"

namespace velkor {
namespace {

constexpr std::size_t kAbsent = std::string_view::npos;

// Where the value of each named member of the object at the reader's position stands (the last
// one when a name repeats, as the JSON tree keeps it), kAbsent for names that do not occur. The
// object is consumed.
template <std::size_t N>
std::array<std::size_t, N> last_members(JsonReader& r,
                                        const std::array<std::string_view, N>& names) {
  std::array<std::size_t, N> at;
  at.fill(kAbsent);
  r.begin_object();
  std::string_view key;
  while (r.next_key(key)) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key == names[i]) at[i] = r.pos();
    }
    r.skip();
  }
  return at;
}

// Moves to a recorded member's value when it is of type `type`.
bool seek_to(JsonReader& r, std::size_t at, JsonReader::Type type) {
  if (at == kAbsent) return false;
  r.seek(at);
  return r.peek() == type;
}

// Missing, null, or anything but a whole number counts as index 0. Numbers are told apart as the
// JSON tree reads them: a whole number in the range of 64-bit integers (an unsigned one wraps),
// anything else as a double.
long long stream_index(JsonReader& r, std::size_t at) {
  std::string_view token;
  if (!seek_to(r, at, JsonReader::Type::number) || !r.read_number(token)) return 0;
  const char* first = token.data();
  const char* last = first + token.size();
  if (token.find_first_of(".eE") == std::string_view::npos) {
    long long v = 0;
    if (std::from_chars(first, last, v).ec == std::errc()) return v;
    unsigned long long u = 0;
    if (token[0] != '-' && std::from_chars(first, last, u).ec == std::errc()) {
      return static_cast<long long>(u);
    }
  }
  double d = std::strtod(std::string(token).c_str(), nullptr);
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e18)
    return static_cast<long long>(d);
  return 0;
}

// Appends the string at `at`, when there is one, to `out`.
void append_text(JsonReader& r, std::size_t at, std::string& out) {
  if (seek_to(r, at, JsonReader::Type::string)) r.append_string(out);
}

}  // namespace

bool handle_stream_line(std::string_view raw, StreamAccumulator& acc,
                        const std::function<void(const std::string&)>& on_token,
                        const std::function<void(long long)>& on_tool_call) {
  // The line is read in place; only a line with ill-formed UTF-8 is copied (decoded).
  std::string_view line = raw;
  if (!is_valid_utf8(raw)) {
    acc.scratch.decoded = decode_utf8_lossy(raw);
    line = acc.scratch.decoded;
  }
  line = strip_view(line);
  if (!line.starts_with("data:")) return true;
  std::string_view payload = strip_view(line.substr(5));
  if (payload == "[DONE]") return false;

  // The walk over the top level checks the whole payload before anything is taken from it: a
  // malformed one changes nothing. Then only the members the reply needs are read.
  using Type = JsonReader::Type;
  JsonReader r(payload);
  if (r.peek() != Type::object) return true;
  auto top = last_members<1>(r, {"choices"});
  if (!r.at_end()) return true;
  if (!seek_to(r, top[0], Type::array)) return true;
  r.begin_array();
  if (!r.next_element() || r.peek() != Type::object) return true;  // an empty choice
  auto choice = last_members<2>(r, {"finish_reason", "delta"});
  std::string_view reason;
  if (seek_to(r, choice[0], Type::string) && r.read_string(reason) && !reason.empty()) {
    acc.finish_reason = reason;
  }
  if (!seek_to(r, choice[1], Type::object)) return true;
  auto delta = last_members<2>(r, {"content", "tool_calls"});

  std::string& content = acc.scratch.fragment;
  content.clear();
  append_text(r, delta[0], content);
  if (!content.empty()) {
    acc.text += content;
    if (on_token) on_token(content);
  }
  if (!seek_to(r, delta[1], Type::array)) return true;
  r.begin_array();
  while (r.next_element()) {
    if (r.peek() != Type::object) {
      r.skip();
      continue;
    }
    auto call = last_members<3>(r, {"index", "id", "function"});
    const std::size_t next = r.pos();
    long long index = stream_index(r, call[0]);
    auto [it, added] = acc.calls.try_emplace(index);
    if (added && on_tool_call) on_tool_call(index);
    StreamAccumulator::Entry& entry = it->second;
    append_text(r, call[1], entry.id);
    if (seek_to(r, call[2], Type::object)) {
      auto function = last_members<2>(r, {"name", "arguments"});
      append_text(r, function[0], entry.name);
      append_text(r, function[1], entry.arguments);
    }
    r.seek(next);
  }
  return true;
}

std::string cut_stalled_text(const std::string& text, const std::string& marker) {
  std::size_t half = cp_len(text) / 2;
  for (std::string_view mark : {".\n", ". ", "\n"}) {
    std::size_t pos = text.rfind(mark);
    if (pos == std::string::npos) continue;
    if (cp_len(std::string_view(text).substr(0, pos)) > half) {
      return rstrip(std::string_view(text).substr(0, pos + 1)) + marker;
    }
  }
  return text;
}

std::vector<ToolCall> finish_tool_calls(const StreamAccumulator& acc) {
  std::vector<ToolCall> out;
  out.reserve(acc.calls.size());
  for (const auto& [index, entry] : acc.calls) {
    ToolCall call;
    call.id = entry.id.empty() ? "tc_" + std::to_string(index) : entry.id;
    call.name = entry.name;
    call.arguments = Json::object();
    if (!entry.arguments.empty()) {
      auto parsed = try_parse_json(entry.arguments);
      if (!parsed) {
        call.arguments_error = "not valid JSON (the text may have been cut off)";
      } else if (!parsed->is_object()) {
        call.arguments_error = "not a JSON object";
      } else {
        call.arguments = std::move(*parsed);
      }
    }
    out.push_back(std::move(call));
  }
  return out;
}

}  // namespace velkor
