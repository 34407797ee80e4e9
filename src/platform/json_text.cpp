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

// The value of the four hex digits at `at`, or -1 when there are not four.
int hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char ch = text[i];
    int d = ch >= '0' && ch <= '9'   ? ch - '0'
            : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
            : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                     : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Models and hand-edited files write UTF-16 surrogate escapes without their other half, and the
// reader refuses the whole text over one of them. Inside strings such an escape becomes \ufffd; a
// proper pair stays. Nothing when the text has none, so the usual text is parsed without a copy.
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool changed = false, in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '"') {
      in_string = !in_string;
      continue;
    }
    if (ch != '\\' || !in_string) continue;
    if (i + 1 >= text.size() || text[i + 1] != 'u') {
      ++i;  // a one-character escape, perhaps an escaped quote or backslash
      continue;
    }
    int unit = hex4(text, i + 2);
    if (unit < 0xD800 || unit > 0xDFFF) {
      if (unit >= 0) i += 5;
      continue;
    }
    if (unit <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      int low = hex4(text, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;
        continue;
      }
    }
    out.append(text.substr(copied, i - copied));
    out += "\\ufffd";
    copied = i + 6;
    changed = true;
    i += 5;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

Json parse_mended(std::string_view text, bool allow_exceptions) {
  auto mended = mend_lone_surrogates(text);
  if (mended) text = *mended;
  return Json::parse(text.begin(), text.end(), nullptr, allow_exceptions);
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
    return parse_mended(text, true);
  } catch (const Json::exception& e) {
    throw JsonParseError(e.what());
  }
}

std::optional<Json> try_parse_json(std::string_view text) {
  Json v = parse_mended(text, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace velkor
