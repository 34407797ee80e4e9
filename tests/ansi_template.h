// Golden-test helper: writes expected terminal bytes readably. In a template, «n» stands for the
// SGR sequence ESC "[" n "m" (so «0» is the reset and «1;2» is ESC "[1;2m"), «CL» for a carriage
// return and erase-line, «HIDE» and «SHOW» for the cursor sequences. Everything else is literal.
#pragma once

#include <string>
#include <string_view>

namespace velkor::test {

inline std::string ansi(std::string_view t) {
  static constexpr std::string_view open = "«", close = "»";
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t a = t.find(open, i);
    if (a == std::string_view::npos) break;
    std::size_t b = t.find(close, a);
    if (b == std::string_view::npos) break;
    out.append(t.substr(i, a - i));
    std::string_view name = t.substr(a + open.size(), b - a - open.size());
    if (name == "CL")
      out += "\r\x1b[2K";
    else if (name == "HIDE")
      out += "\x1b[?25l";
    else if (name == "SHOW")
      out += "\x1b[?25h";
    else
      out += "\x1b[" + std::string(name) + "m";
    i = b + close.size();
  }
  out.append(t.substr(i));
  return out;
}

}  // namespace velkor::test
