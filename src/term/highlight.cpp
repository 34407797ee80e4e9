#include "term/highlight.h"

#include "platform/regex.h"
#include "platform/text.h"
#include "term/style.h"

namespace velkor {

const KeywordSet PY_KW = {
    "False", "None",     "True",     "and",    "as",     "assert", "async",  "await",    "break",
    "class", "continue", "def",      "del",    "elif",   "else",   "except", "finally",  "for",
    "from",  "global",   "if",       "import", "in",     "is",     "lambda", "nonlocal", "not",
    "or",    "pass",     "property", "raise",  "return", "try",    "while",  "with",     "yield"};
const KeywordSet JS_KW = {"async",  "await", "case",   "catch",     "class",    "const", "else",
                          "export", "false", "for",    "from",      "function", "if",    "import",
                          "let",    "new",   "null",   "return",    "switch",   "this",  "throw",
                          "true",   "try",   "typeof", "undefined", "var",      "while"};
const KeywordSet RS_KW = {"async", "await", "const", "crate",  "else",  "enum",   "false",
                          "fn",    "for",   "if",    "impl",   "let",   "loop",   "match",
                          "mod",   "mut",   "pub",   "return", "self",  "static", "struct",
                          "trait", "true",  "type",  "use",    "where", "while"};
const KeywordSet GO_KW = {"case",      "chan",   "const",  "default", "defer", "else",
                          "false",     "for",    "func",   "go",      "if",    "import",
                          "interface", "map",    "nil",    "package", "range", "return",
                          "select",    "struct", "switch", "true",    "type",  "var"};

namespace {

bool is_alpha(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_'; }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

std::string _syn_generic(std::string_view line, const KeywordSet& kws, std::string_view comment) {
  std::string out;
  out.reserve(line.size() + 32);
  std::size_t i = 0, n = line.size();
  // Where each quote kind has no partner further on; saves rescanning long lines.
  std::size_t no_close[3] = {n + 1, n + 1, n + 1};
  static constexpr char quotes[3] = {'"', '\'', '`'};
  while (i < n) {
    char ch = line[i];
    if (!comment.empty() && ch == comment[0] && line.substr(i, comment.size()) == comment) {
      out += c(bBLK, line.substr(i));
      break;
    }
    bool taken = false;
    for (int q = 0; q < 3 && !taken; ++q) {
      if (ch != quotes[q] || i >= no_close[q]) continue;
      std::size_t close = line.find(quotes[q], i + 1);
      if (close == std::string_view::npos) {
        no_close[q] = i;
        break;
      }
      std::string_view tok = line.substr(i, close + 1 - i);
      out += q == 2 ? std::string(tok) : c(bYLW, tok);
      i = close + 1;
      taken = true;
    }
    if (taken) continue;
    if (is_alpha(ch)) {
      std::size_t j = i + 1;
      while (j < n && (is_alpha(line[j]) || is_digit(line[j]))) ++j;
      std::string_view word = line.substr(i, j - i);
      out += kws.count(word) ? c(bMAG, BOLD, word) : std::string(word);
      i = j;
    } else if (is_digit(ch)) {
      std::size_t j = i + 1;
      while (j < n && is_digit(line[j])) ++j;
      if (j < n && line[j] == '.') {
        ++j;
        while (j < n && is_digit(line[j])) ++j;
      }
      out += c(bCYN, line.substr(i, j - i));
      i = j;
    } else {
      out += ch;
      ++i;
    }
  }
  return out;
}

std::string _syntax_py(std::string_view line) { return _syn_generic(line, PY_KW, "#"); }
std::string _syntax_js(std::string_view line) { return _syn_generic(line, JS_KW, "//"); }
std::string _syntax_rs(std::string_view line) { return _syn_generic(line, RS_KW, "//"); }
std::string _syntax_go(std::string_view line) { return _syn_generic(line, GO_KW, "//"); }

std::pair<std::string, std::string> split_command_word(std::string_view line) {
  auto cps = to_code_points(line);
  std::size_t i = 0, n = cps.size();
  while (i < n && is_space_cp(cps[i])) ++i;
  std::size_t word_start = i;
  while (i < n && !is_space_cp(cps[i])) ++i;
  std::size_t word_end = i;
  while (i < n && is_space_cp(cps[i])) ++i;
  std::size_t b0 = cp_byte_offset(line, word_start), b1 = cp_byte_offset(line, word_end),
              b2 = cp_byte_offset(line, i);
  return {std::string(line.substr(b0, b1 - b0)), std::string(line.substr(b2))};
}

std::string _syntax_sh(std::string_view line) {
  if (starts_with(line, "#")) return c(bBLK, line);
  auto [word, rest] = split_command_word(line);
  if (word.empty()) return std::string(line);
  if (rest.empty()) return c(bGRN, BOLD, word);
  return c(bGRN, BOLD, word) + " " + c(bWHT, rest);
}

std::string _syntax_json(std::string_view line) {
  static const Regex key(R"re("([^"]+)"(\s*):)re");
  static const Regex value(R"re(:\s*"([^"]*)")re");
  static const Regex literal(R"re(\b(true|false|null)\b)re");
  static const Regex number(R"re((?<!["\w])(\d+(?:\.\d+)?)(?!["\w]))re");
  std::string s = key.replace(
      line, [](const Match& m) { return c(bCYN, "\"" + m.str(1) + "\"") + m.str(2) + ":"; });
  s = value.replace(s, [](const Match& m) { return ": " + c(bYLW, "\"" + m.str(1) + "\""); });
  s = literal.replace(s, [](const Match& m) { return c(bMAG, m.str(1)); });
  return number.replace(s, [](const Match& m) { return c(bCYN, m.str(1)); });
}

const std::map<std::string, Highlighter, std::less<>> SYNTAXERS = {
    {"python", _syntax_py}, {"py", _syntax_py},    {"javascript", _syntax_js},
    {"js", _syntax_js},     {"ts", _syntax_js},    {"typescript", _syntax_js},
    {"jsx", _syntax_js},    {"tsx", _syntax_js},   {"rust", _syntax_rs},
    {"rs", _syntax_rs},     {"go", _syntax_go},    {"bash", _syntax_sh},
    {"sh", _syntax_sh},     {"shell", _syntax_sh}, {"zsh", _syntax_sh},
    {"json", _syntax_json},
};

Highlighter find_syntaxer(std::string_view tag) {
  auto it = SYNTAXERS.find(tag);
  return it == SYNTAXERS.end() ? nullptr : it->second;
}

}  // namespace velkor
