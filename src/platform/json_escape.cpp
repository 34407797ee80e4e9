#include "platform/json_escape.h"

#include "platform/text.h"

namespace velkor {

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

std::size_t append_json_escape(std::string_view text, std::size_t at, std::string& out) {
  if (at + 1 >= text.size()) return text.size();
  const char e = text[at + 1];
  switch (e) {
    case 'b':
      out += '\b';
      return at + 2;
    case 'f':
      out += '\f';
      return at + 2;
    case 'n':
      out += '\n';
      return at + 2;
    case 'r':
      out += '\r';
      return at + 2;
    case 't':
      out += '\t';
      return at + 2;
    case 'u':
      break;
    default:  // '"', '\\', '/'
      out += e;
      return at + 2;
  }
  const int unit = hex4(text, at + 2);
  if (unit < 0) {
    out += e;
    return at + 2;
  }
  std::size_t next = at + 6;
  char32_t cp = static_cast<char32_t>(unit);
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    // A high half followed by a low half is one character; any other half alone stands for the
    // replacement character.
    int low = -1;
    if (cp <= 0xDBFF && next + 1 < text.size() && text[next] == '\\' && text[next + 1] == 'u')
      low = hex4(text, next + 2);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
      next += 6;
    } else {
      cp = 0xFFFD;
    }
  }
  append_utf8(out, cp);
  return next;
}

}  // namespace velkor
