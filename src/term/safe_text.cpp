#include "term/safe_text.h"

#include <cstdio>

#include "platform/text.h"

namespace velkor {
namespace {

// Length of the colour sequence at text[i] (ESC "[" digits or ";" then "m"), or 0.
std::size_t sgr_length(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size() || text[i + 1] != '[') return 0;
  std::size_t j = i + 2;
  while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
  return j < text.size() && text[j] == 'm' ? j + 1 - i : 0;
}

void append_code_point_name(std::string& out, unsigned cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "<U+%04X>", cp);
  out += buf;
}

}  // namespace

std::string visible_controls(std::string_view text, StandIns keep) {
  std::string decoded;
  if (!is_valid_utf8(text)) {
    decoded = decode_utf8_lossy(text);
    text = decoded;
  }
  std::string out;
  out.reserve(text.size());
  // Plain bytes are copied as they are; only the lead bytes of what may need a stand-in are
  // looked at more closely: C0 and DEL, 0xC2 (C1 controls) and 0xE2 (U+2028, U+2029).
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (b == '\t' || (b == '\n' && keep.keep_line_feeds)) {
      out += text[i];
    } else if (b == 0x1B && keep.keep_sgr && sgr_length(text, i)) {
      std::size_t n = sgr_length(text, i);
      out.append(text.substr(i, n));
      i += n - 1;
    } else if (b < 0x20) {
      out += '^';
      out += static_cast<char>(b + 0x40);
    } else if (b == 0x7F) {
      out += "^?";
    } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
      append_code_point_name(out, next);
      ++i;
    } else if (b == 0xE2 && next == 0x80 && i + 2 < text.size() &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      append_code_point_name(out, 0x2000u + (static_cast<unsigned char>(text[i + 2]) - 0x80u));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string visible_name(std::string_view text) { return visible_controls(text, {false, false}); }

}  // namespace velkor
