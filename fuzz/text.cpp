// UTF-8 decoding, line ends and line splitting: the decoders agree with each other, the lossy
// decoder always gives UTF-8 and keeps valid text as it is, and the three line splitters give the
// same lines, which put back together with their terminators give the text again; the JSON
// writer escapes any bytes as the library's own writer does.
#include "platform/text.h"

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/json_text.h"

using namespace velkor;
using velkor::fuzz::check;

namespace {

// The terminators split_lines cuts at, longest first (CR LF before CR).
const char* const kTerminators[] = {"\r\n",     "\n",           "\r",          "\v",
                                    "\f",       "\x1c",         "\x1d",        "\x1e",
                                    "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};

std::size_t terminator_at(std::string_view s, std::size_t i) {
  for (std::string_view t : kTerminators) {
    if (s.substr(i).starts_with(t)) return t.size();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::as_text(data, size);

  // Decoding.
  std::string lossy = decode_utf8_lossy(bytes);
  bool valid = is_valid_utf8(bytes);
  check(is_valid_utf8(lossy), "lossy decoding gave invalid UTF-8");
  check(!valid || lossy == bytes, "lossy decoding changed valid text");
  check(valid == (first_invalid_utf8(bytes) == std::string_view::npos),
        "is_valid_utf8 and first_invalid_utf8 disagree");
  std::size_t walked = 0;
  while (walked < bytes.size()) {
    std::size_t n = utf8_sequence_at(bytes, walked);
    if (n == 0) break;
    walked += n;
  }
  check((walked == bytes.size()) == valid, "walking sequences disagrees with is_valid_utf8");
  if (!valid) check(first_invalid_utf8(bytes) == walked, "first invalid byte misplaced");
  check(decode_utf8_lossy(lossy) == lossy, "lossy decoding is not idempotent");
  check(strip_view(bytes) == strip(bytes), "strip_view differs from strip", bytes);
  check(strip_view(lossy) == strip(lossy), "strip_view differs from strip on text", lossy);

  // Code points of valid text.
  std::vector<char32_t> cps = to_code_points(lossy);
  check(cps.size() == cp_len(lossy), "cp_len disagrees with to_code_points");
  std::string back;
  for (char32_t cp : cps) append_utf8(back, cp);
  check(back == lossy, "code points do not encode back to the text");
  if (!cps.empty()) {
    std::size_t half = cps.size() / 2;
    check(cp_prefix(lossy, half) + cp_suffix(lossy, cps.size() - half) == lossy,
          "prefix and suffix do not make the text");
    check(cp_slice(lossy, half) == cp_suffix(lossy, cps.size() - half),
          "slice and suffix disagree");
    check(cp_byte_offset(lossy, half) == cp_prefix(lossy, half).size(), "byte offset misplaced");
  }
  // The helpers that take any bytes must stay inside them.
  (void)cp_len(bytes);
  (void)cp_prefix(bytes, size / 3);
  (void)cp_suffix(bytes, size / 3);
  (void)to_code_points(bytes);

  // Line ends.
  std::string normal = normalize_newlines(bytes);
  check(normal.find('\r') == std::string::npos, "a CR left after normalising");
  check(normalize_newlines(normal) == normal, "normalising is not idempotent");
  check(bytes_to_text(bytes) == normalize_newlines(lossy), "bytes_to_text is not decode+normalise");
  check(line_count(bytes) ==
            static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1,
        "line_count is not line feeds plus one");

  // Splitters: the three agree, and the lines with the terminators between them rebuild the text.
  for (std::string_view text : {bytes, std::string_view(lossy)}) {
    std::vector<std::string> lines = split_lines(text);
    std::vector<std::string_view> views = split_line_views(text);
    check(lines.size() == views.size(), "split_lines and split_line_views count differently");
    LineCursor cursor(text);
    std::string_view line;
    std::size_t k = 0, pos = 0;
    while (cursor.next(line)) {
      check(k < lines.size() && line == lines[k] && views[k] == lines[k],
            "the splitters give different lines");
      check(text.substr(pos, line.size()) == line, "a line is not the next part of the text");
      pos += line.size();
      std::size_t t = terminator_at(text, pos);
      check(t > 0 || pos == text.size(), "a line does not end at a terminator");
      if (text.data() == lossy.data()) {
        for (std::size_t i = 0; i < line.size(); ++i) {
          check(terminator_at(line, i) == 0, "a terminator inside a line");
        }
      }
      pos += t;
      ++k;
    }
    check(k == lines.size(), "the cursor gave fewer lines");
    check(pos == text.size(), "the lines do not cover the text");
    check(text.empty() == lines.empty(), "only the empty text has no lines");
  }

  // The JSON writer against the library's, for the bytes as they are (invalid UTF-8 included) and
  // in both forms, as a value and as a key.
  const auto library = [](const Json& v, int indent) {
    return v.dump(indent, ' ', true, Json::error_handler_t::replace);
  };
  Json value(std::string{bytes});
  check(dump_wire(value) == library(value, -1), "the wire form differs from the library's");
  Json holder = Json::object();
  holder[std::string{bytes}] = Json::array({value, Json::object(), 7});
  check(dump_indented(holder) == library(holder, 2),
        "the indented form differs from the library's");
  return 0;
}
