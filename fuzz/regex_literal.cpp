// The literal pre-filter of the file search against PCRE2 itself: wherever the pattern matches a
// line, the required text must be found in that line too, or the search would skip a match.
// Both are compiled as the search compiles them (caseless). Input: "pattern\0text".
#include "platform/regex_literal.h"

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/regex.h"
#include "platform/text.h"

using namespace velkor;
using velkor::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return -1;
  auto parts = fuzz::nul_parts(fuzz::as_text(data, size), 2);
  std::string_view pattern = parts[0];
  std::string literal = required_literal_pattern(pattern);
  if (literal.empty()) return 0;
  check(literal.find('\n') == std::string::npos && literal.find('\r') == std::string::npos,
        "the required text spans lines", literal);
  std::optional<Regex> full, required;
  try {
    full.emplace(pattern, RegexFlags{.caseless = true});
  } catch (const RegexError&) {
    return 0;  // the search refuses the pattern before any pre-filter
  }
  try {
    required.emplace(literal, RegexFlags{.caseless = true});
  } catch (const RegexError&) {
    return 0;  // the search then tests every line
  }
  // The text's lines, and the pattern read as text (a cheap way to reach lines it matches).
  std::vector<std::string> lines = split_lines(decode_utf8_lossy(parts[1]));
  std::string plain;
  for (char ch : pattern) {
    if (ch != '\\') plain += ch;
  }
  for (const std::string& extra : split_lines(decode_utf8_lossy(plain))) lines.push_back(extra);
  for (const std::string& line : lines) {
    if (full->test(line) && !required->test(line)) {
      fuzz::fail("the pre-filter rejects a line the pattern matches",
                 "pattern " + std::string(pattern) + " | required " + literal + " | line " + line);
    }
  }
  return 0;
}
