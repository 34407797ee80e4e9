// The syntax highlighters, one source line at a time: colouring adds escape sequences and takes
// nothing away, so the text without them is the line itself, and UTF-8 in stays UTF-8 out.
#include "term/highlight.h"

#include <string>

#include "fuzz_check.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "term/style.h"

using namespace velkor;
using velkor::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return -1;
  std::string line = decode_utf8_lossy(fuzz::as_text(data, size));
  // The highlighters take one line whose own escape sequences would blur the check.
  for (char& ch : line) {
    if (ch == '\x1b' || ch == '\n') ch = ' ';
  }
  auto check_one = [&](const std::string& out, const std::string& tag, const std::string& want) {
    check(is_valid_utf8(out), "highlighted text is not UTF-8", tag);
    check(strip_ansi(out) == want, "highlighting changed the text", tag + ": " + out);
  };
  auto [word, rest] = split_command_word(line);
  // The shell highlighter drops the indentation and shrinks the blanks after the command word
  // to one; the JSON one makes the blanks between a colon and a string value one.
  const std::string shell_text = word.empty() || line.starts_with("#") ? line
                                 : rest.empty()                        ? word
                                                                       : word + " " + rest;
  // White space as the highlighter's patterns take it: Unicode's, the no-break space included.
  static const Regex blank(R"(\s)");
  auto no_blanks = [](const std::string& s) {
    return blank.replace(s, [](const Match&) { return std::string(); });
  };
  for (const auto& [tag, fn] : SYNTAXERS) {
    std::string out = fn(line);
    if (fn == _syntax_json) {
      check(is_valid_utf8(out), "highlighted text is not UTF-8", tag);
      check(no_blanks(strip_ansi(out)) == no_blanks(line), "highlighting changed the text", out);
    } else {
      check_one(out, tag, fn == _syntax_sh ? shell_text : line);
    }
  }
  check_one(_syn_generic(line, PY_KW, "#"), "generic #", line);
  check_one(_syn_generic(line, JS_KW, "//"), "generic //", line);
  check_one(_syn_generic(line, GO_KW, ""), "generic no comment", line);

  check(word.find_first_of(" \t") == std::string::npos, "the command word holds a blank", word);
  check(word.empty() || line.find(word) != std::string::npos,
        "the command word is not in the line");
  check(!word.empty() || rest.empty(), "a remainder without a command word");
  return 0;
}
