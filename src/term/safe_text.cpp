#include "term/safe_text.h"

#include <cstdio>

#include "platform/text.h"

namespace velkor {

std::string visible_controls(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    std::size_t n = 1;
    const char32_t cp = cp_at(valid, i, n);
    if (cp == '\t' || cp == '\n') {
      out += static_cast<char>(cp);
    } else if (cp < 0x20) {
      out += '^';
      out += static_cast<char>(cp + 0x40);
    } else if (cp == 0x7F) {
      out += "^?";
    } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(valid, i, n);
    }
    i += n;
  }
  return out;
}

}  // namespace velkor
