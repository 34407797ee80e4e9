#include "platform/json_text.h"

namespace velkor {
namespace {

std::string scalar(const Json& v) {
  // Invalid UTF-8 inside strings is replaced rather than raising: a value read from a lossy
  // source must still be writable.
  return v.dump(-1, ' ', true, Json::error_handler_t::replace);
}

void write_wire(const Json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += scalar(Json(it.key()));
      out += ": ";
      write_wire(it.value(), out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      write_wire(e, out);
    }
    out += ']';
  } else {
    out += scalar(v);
  }
}

}  // namespace

std::string dump_wire(const Json& value) {
  std::string out;
  write_wire(value, out);
  return out;
}

std::string dump_indented(const Json& value) {
  return value.dump(2, ' ', true, Json::error_handler_t::replace);
}

Json parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    throw JsonParseError(e.what());
  }
}

std::optional<Json> try_parse_json(std::string_view text) {
  Json v = Json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace velkor
