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

namespace {

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  ch = static_cast<char>(ch | 0x20);
  return ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
}

// A rough example of a text the pattern matches: literal characters and escapes as the
// characters they stand for, one member of each class, every atom once, the first alternative.
// Only a candidate: the check below asks PCRE2 whether it really matches.
std::string likely_match(std::string_view p) {
  std::string out;
  std::size_t i = 0;
  auto code = [&](std::size_t start, std::size_t max_len, int base) {
    long v = 0;
    std::size_t k = start;
    while (k < p.size() && k - start < max_len) {
      int d = hex_value(p[k]);
      if (d < 0 || d >= base) break;
      v = v * base + d;
      ++k;
    }
    i = k;
    if (v > 0 && v < 0x110000 && (v < 0xD800 || v > 0xDFFF))
      append_utf8(out, static_cast<char32_t>(v));
  };
  while (i < p.size()) {
    char ch = p[i++];
    switch (ch) {
      case '|':
        return out;
      case '(':
        if (i < p.size() && p[i] == '?') i += i + 1 < p.size() && p[i + 1] == '<' ? 3 : 2;
        break;
      case ')':
      case '?':
      case '*':
      case '+':
      case '^':
      case '$':
        break;
      case '{':
        while (i < p.size() && p[i] != '}') ++i;
        ++i;
        break;
      case '.':
        out += 'a';
        break;
      case '[': {
        if (i < p.size() && p[i] == '^') {
          out += '\x01';
          ++i;
        } else if (i < p.size()) {
          out += p[i] == '\\' && i + 1 < p.size() ? p[i + 1] : p[i];
        }
        while (i < p.size() && p[i] != ']') i += p[i] == '\\' ? 2 : 1;
        ++i;
        break;
      }
      case '\\': {
        if (i >= p.size()) break;
        char e = p[i++];
        if (e == 'x' && i < p.size() && p[i] == '{') {
          code(i + 1, 8, 16);
          ++i;  // the closing brace
        } else if (e == 'x') {
          code(i, 2, 16);
        } else if (e == 'o' && i < p.size() && p[i] == '{') {
          code(i + 1, 11, 8);
          ++i;
        } else if (e >= '0' && e <= '7') {
          code(i - 1, 3, 8);
        } else if (e == 'c' && i < p.size()) {
          out += static_cast<char>(p[i++] & 0x1F);
        } else {
          static const std::string kFrom = "dwsDWStnrfeaNhvHVR",
                                   kTo = "1a a a\t\n\r\f\x1b\x07a a a \n";
          std::size_t at = kFrom.find(e);
          if (at != std::string::npos) {
            out += kTo[at];
          } else if (std::string_view("bBAzZGKpPgkQEX").find(e) == std::string_view::npos) {
            out += e;
          } else if ((e == 'p' || e == 'P' || e == 'g' || e == 'k') && i < p.size() &&
                     p[i] == '{') {
            while (i < p.size() && p[i] != '}') ++i;
            ++i;
            if (e == 'p') out += 'a';
          } else if (e == 'p' || e == 'P') {
            ++i;  // a one-letter property
            if (e == 'p') out += 'a';
          }
        }
        break;
      }
      default:
        out += ch;
    }
  }
  return out;
}

}  // namespace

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
  // The text's lines, and a line the pattern is likely to match (random texts seldom do).
  std::vector<std::string> lines = split_lines(decode_utf8_lossy(parts[1]));
  lines.push_back(likely_match(pattern));
  for (const std::string& line : lines) {
    try {
      if (full->test(line) && !required->test(line)) {
        fuzz::fail(
            "the pre-filter rejects a line the pattern matches",
            "pattern " + std::string(pattern) + " | required " + literal + " | line " + line);
      }
    } catch (const RegexMatchError&) {
      // The engine gave up (match limit): the search reports that as a failure of its own, and
      // there is no answer to compare with.
    }
  }
  return 0;
}
