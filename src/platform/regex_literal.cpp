#include "platform/regex_literal.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/text.h"

namespace velkor {
namespace {

// What the analysis knows about one piece of a pattern. `exact` pieces match `text` and nothing
// else (up to case); for the others, every match contains one of `any_of` (nothing is known when
// it is empty). A repeated exact piece ("c+", "(?:ab){2,}") begins and ends with `edge`, so it
// extends the literal before it and starts the one after it.
struct Piece {
  bool exact = false;
  std::string text;
  std::vector<std::string> any_of;
  std::string edge;
};

// Syntax the analysis does not follow, or a pattern the engine would refuse: no literal then.
struct GiveUp {};

constexpr std::size_t kMaxAlternatives = 16;
constexpr int kMaxDepth = 250;

// The texts one of which every match of `piece` contains.
std::vector<std::string> requirement(const Piece& piece) {
  if (!piece.exact) return piece.any_of;
  if (piece.text.empty()) return {};
  return {piece.text};
}

std::size_t shortest(const std::vector<std::string>& set) {
  std::size_t n = SIZE_MAX;
  for (const auto& s : set) n = std::min(n, s.size());
  return n;
}

// The more selective of two requirements: the longer shortest alternative, then fewer of them.
const std::vector<std::string>& better(const std::vector<std::string>& a,
                                       const std::vector<std::string>& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  std::size_t la = shortest(a), lb = shortest(b);
  if (la != lb) return la > lb ? a : b;
  return a.size() <= b.size() ? a : b;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A character that a match can hold as itself. Line terminators end a run (a match lies within
// one line), and so does U+FFFD, which the search finds only in decoded text.
Piece literal(char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) throw GiveUp{};
  bool breaks =
      (cp < 0x20 && cp != '\t') || cp == 0x85 || cp == 0x2028 || cp == 0x2029 || cp == 0xFFFD;
  if (breaks) return {};
  Piece piece;
  piece.exact = true;
  append_utf8(piece.text, cp);
  return piece;
}

class Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  Piece parse() {
    Piece piece = alternation(0);
    if (i_ != p_.size()) throw GiveUp{};  // an unmatched ")"
    return piece;
  }

 private:
  bool at(std::size_t k, char c) const { return k < p_.size() && p_[k] == c; }

  // Index just past the next `closer` from `from`.
  std::size_t past(std::size_t from, char closer) const {
    std::size_t k = p_.find(closer, from);
    if (k == std::string_view::npos) throw GiveUp{};
    return k + 1;
  }

  char32_t next_char() {
    std::size_t n = utf8_sequence_at(p_, i_);
    if (n == 0) throw GiveUp{};
    char32_t cp = cp_at(p_, i_, n);
    i_ += n;
    return cp;
  }

  // Digits of `base` up to the first `}` (at least one, nothing else); i_ is just past "{".
  char32_t braced_number(int base) {
    std::size_t end = p_.find('}', i_);
    if (end == std::string_view::npos || end == i_ || end - i_ > 8) throw GiveUp{};
    std::uint32_t v = 0;
    for (std::size_t k = i_; k < end; ++k) {
      char c = p_[k];
      bool ok = base == 16 ? is_hex(c) : c >= '0' && c <= '7';
      if (!ok) throw GiveUp{};
      v = v * base + static_cast<std::uint32_t>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    i_ = end + 1;
    return v;
  }

  Piece alternation(int depth) {
    if (depth > kMaxDepth) throw GiveUp{};
    std::vector<Piece> branches{sequence(depth)};
    while (at(i_, '|')) {
      ++i_;
      branches.push_back(sequence(depth));
    }
    if (branches.size() == 1) return branches[0];
    Piece any;
    for (const Piece& b : branches) {
      auto req = requirement(b);
      if (req.empty()) return {};  // that branch may avoid every literal
      for (auto& s : req) {
        if (std::find(any.any_of.begin(), any.any_of.end(), s) == any.any_of.end()) {
          any.any_of.push_back(std::move(s));
        }
      }
    }
    if (any.any_of.size() > kMaxAlternatives) return {};
    return any;
  }

  Piece sequence(int depth) {
    std::vector<Piece> items;
    while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
      char c = p_[i_];
      if (c == '*' || c == '+' || c == '?') {
        ++i_;
        repeat(items, c == '+');
      } else if (c == '{') {
        brace(items);
      } else if (c == '\\' && at(i_ + 1, 'Q')) {
        quoted(items);
      } else if (c == '\\' && at(i_ + 1, 'E')) {
        i_ += 2;  // an \E without \Q is ignored
      } else if (c == '\\') {
        items.push_back(escape());
      } else if (c == '(') {
        if (auto piece = group(depth)) items.push_back(std::move(*piece));
      } else if (c == '[') {
        skip_class();
        items.emplace_back();
      } else if (c == '.' || c == '^' || c == '$') {
        ++i_;
        items.emplace_back();
      } else {
        items.push_back(literal(next_char()));
      }
    }
    Piece seq;
    seq.exact = true;
    std::vector<std::string> best;
    std::string run;
    auto end_run = [&] {
      if (!run.empty()) best = better(best, {run});
      run.clear();
    };
    for (const Piece& item : items) {
      if (item.exact) {
        run += item.text;
        seq.text += item.text;
        continue;
      }
      seq.exact = false;
      run += item.edge;
      end_run();
      run = item.edge;
      best = better(best, item.any_of);
    }
    end_run();
    if (!seq.exact) {
      seq.text.clear();
      seq.any_of = std::move(best);
    }
    return seq;
  }

  // A quantifier applies to the item before it (at least once when `required`); lazy and
  // possessive marks follow it.
  void repeat(std::vector<Piece>& items, bool required) {
    if (items.empty()) throw GiveUp{};
    Piece& last = items.back();
    if (!required) {
      last = {};
    } else {
      std::string edge = last.exact ? last.text : "";
      last = {.exact = false, .text = {}, .any_of = requirement(last), .edge = std::move(edge)};
    }
    if (at(i_, '+') || at(i_, '?')) ++i_;
  }

  // "{n}", "{n,}" and "{n,m}" repeat the item before. Engines differ on "{,m}" and on blanks
  // inside the braces (a repeat in newer ones, plain text in older ones), so there the item before
  // is taken as optional and the brace's content as unknown, which holds either way. Any other
  // brace is an ordinary character; the item before it is taken as optional all the same.
  void brace(std::vector<Piece>& items) {
    std::size_t k = i_ + 1;
    bool digit = false, blank = false;
    while (k < p_.size() && (is_digit(p_[k]) || p_[k] == ',' || p_[k] == ' ' || p_[k] == '\t')) {
      digit = digit || is_digit(p_[k]);
      blank = blank || p_[k] == ' ' || p_[k] == '\t';
      ++k;
    }
    if (digit && at(k, '}') && !items.empty()) {
      // Only the strict form "{n[,[m]]}" with n > 0 makes the item required.
      std::string_view body = p_.substr(i_ + 1, k - i_ - 1);
      std::size_t comma = body.find(',');
      std::string_view n = body.substr(0, comma);
      bool strict = !blank && !n.empty() &&
                    (comma == std::string_view::npos || body.find(',', comma + 1) == body.npos);
      bool positive = strict && n.find_first_not_of('0') != std::string_view::npos;
      i_ = k + 1;
      repeat(items, positive);
      return;
    }
    if (!items.empty()) items.back() = {};
    ++i_;
    items.emplace_back();
  }

  // \Q...\E: every character up to \E (or the end) stands for itself.
  void quoted(std::vector<Piece>& items) {
    i_ += 2;
    while (i_ < p_.size() && !(p_[i_] == '\\' && at(i_ + 1, 'E'))) {
      items.push_back(literal(next_char()));
    }
    if (i_ < p_.size()) i_ += 2;
  }

  Piece escape() {
    ++i_;
    if (i_ >= p_.size()) throw GiveUp{};
    char e = p_[i_];
    if (static_cast<unsigned char>(e) >= 0x80) {
      next_char();  // an escaped non-ASCII character: left out
      return {};
    }
    ++i_;
    if (!is_ascii_alnum(e)) return literal(static_cast<unsigned char>(e));
    switch (e) {
      case 'a':
        return literal(0x07);
      case 'e':
        return literal(0x1B);
      case 't':
        return literal('\t');
      case 'f':
      case 'n':
      case 'r':
        return {};
      case 'x': {
        if (at(i_, '{')) {
          ++i_;
          return literal(braced_number(16));
        }
        char32_t v = 0;
        for (int n = 0; n < 2 && i_ < p_.size() && is_hex(p_[i_]); ++n, ++i_) {
          v = v * 16 + (is_digit(p_[i_]) ? p_[i_] - '0' : (p_[i_] | 0x20) - 'a' + 10);
        }
        return literal(v);
      }
      case 'o':
        if (!at(i_, '{')) throw GiveUp{};
        ++i_;
        return literal(braced_number(8));
      case '0': {
        char32_t v = 0;
        for (int n = 0; n < 2 && i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '7'; ++n, ++i_) {
          v = v * 8 + (p_[i_] - '0');
        }
        return literal(v);
      }
      case 'N':
        if (!at(i_, '{')) return {};  // any character but a newline
        if (!at(i_ + 1, 'U') || !at(i_ + 2, '+')) throw GiveUp{};
        i_ += 3;
        return literal(braced_number(16));
      case 'c':
        // The control character of the next one, whatever it is (even "\" or ")").
        if (i_ >= p_.size() || p_[i_] < 0x20 || p_[i_] > 0x7E) throw GiveUp{};
        ++i_;
        return {};
      case 'g':
        if (at(i_, '{')) {
          i_ = past(i_, '}');
        } else if (at(i_, '<')) {
          i_ = past(i_, '>');
        } else if (at(i_, '\'')) {
          i_ = past(i_ + 1, '\'');
        } else {
          if (at(i_, '+') || at(i_, '-')) ++i_;
          if (i_ >= p_.size() || !is_digit(p_[i_])) throw GiveUp{};
          while (i_ < p_.size() && is_digit(p_[i_])) ++i_;
        }
        return {};
      case 'k':
        if (at(i_, '<')) {
          i_ = past(i_, '>');
        } else if (at(i_, '\'')) {
          i_ = past(i_ + 1, '\'');
        } else if (at(i_, '{')) {
          i_ = past(i_, '}');
        } else {
          throw GiveUp{};
        }
        return {};
      case 'p':
      case 'P':
        if (at(i_, '{')) {
          i_ = past(i_, '}');
        } else if (i_ < p_.size() && is_ascii_alnum(p_[i_])) {
          ++i_;
        } else {
          throw GiveUp{};
        }
        return {};
      default:
        break;
    }
    if (is_digit(e)) {  // \1..\9 and longer: a back-reference or an octal character
      while (i_ < p_.size() && is_digit(p_[i_])) ++i_;
      return {};
    }
    // Character types, assertions and \K: no literal of their own.
    if (std::string_view("dDsSwWhHvVRXCbBAZzGK").find(e) != std::string_view::npos) return {};
    throw GiveUp{};
  }

  // Whether "[" at `k` opens a POSIX name such as "[:alpha:]" (the engine's own rule: its
  // terminator comes before any "]"), and where that name ends.
  std::optional<std::size_t> posix_end(std::size_t k) const {
    char term = p_[k + 1];
    for (std::size_t j = k + 2; j + 1 < p_.size(); ++j) {
      if (p_[j] == '\\' && (p_[j + 1] == ']' || p_[j + 1] == '\\')) {
        ++j;
      } else if ((p_[j] == '[' && p_[j + 1] == term) || p_[j] == ']') {
        return std::nullopt;
      } else if (p_[j] == term && p_[j + 1] == ']') {
        return j + 2;
      }
    }
    return std::nullopt;
  }

  void skip_class() {
    ++i_;
    // As the engine does: "\E", "\Q\E" and one "^" may come first, then a "]" is a member.
    for (bool negated = false;;) {
      if (at(i_, '\\') && at(i_ + 1, 'E')) {
        i_ += 2;
      } else if (p_.substr(i_).starts_with("\\Q\\E")) {
        i_ += 4;
      } else if (at(i_, '^') && !negated) {
        negated = true;
        ++i_;
      } else {
        break;
      }
    }
    if (at(i_, ']')) ++i_;
    while (i_ < p_.size()) {
      char c = p_[i_];
      if (c == ']') {
        ++i_;
        return;
      }
      if (c == '\\' && at(i_ + 1, 'Q')) {
        std::size_t end = p_.find("\\E", i_ + 2);
        if (end == std::string_view::npos) throw GiveUp{};
        i_ = end + 2;
      } else if (c == '\\') {
        ++i_;
        if (i_ >= p_.size()) throw GiveUp{};
        bool control = p_[i_] == 'c';
        next_char();
        if (control) next_char();
      } else if (c == '[' && (at(i_ + 1, ':') || at(i_ + 1, '.') || at(i_ + 1, '='))) {
        auto end = posix_end(i_);
        i_ = end ? *end : i_ + 1;
      } else {
        next_char();
      }
    }
    throw GiveUp{};
  }

  // A group at "(": its piece when its content must match in place (plain, named, atomic and
  // option groups), an unknown piece for look-arounds, conditions and calls, nothing at all for
  // comments and option settings.
  std::optional<Piece> group(int depth) {
    std::size_t k = i_ + 1;
    bool counts = true;
    if (at(k, '*')) throw GiveUp{};  // verbs and (*...) assertions
    if (at(k, '?')) {
      char g = k + 1 < p_.size() ? p_[k + 1] : '\0';
      char h = k + 2 < p_.size() ? p_[k + 2] : '\0';
      if (g == '#') {
        i_ = past(k, ')');
        return std::nullopt;
      }
      if (g == ':' || g == '|' || g == '>') {
        k += 2;
      } else if (g == '=' || g == '!' || g == '*') {
        k += 2;
        counts = false;
      } else if (g == '<' && (h == '=' || h == '!' || h == '*')) {
        k += 3;
        counts = false;
      } else if (g == '<' || (g == 'P' && h == '<')) {
        k = past(k, '>');
      } else if (g == '\'') {
        k = past(k + 2, '\'');
      } else if (g == '(') {
        k += 1;  // a condition: its own "(...)" is read as a nested group
        counts = false;
      } else if (g == '&' || g == 'R' || is_digit(g) || g == 'P' ||
                 ((g == '+' || g == '-') && is_digit(h))) {
        i_ = past(k, ')');  // a call or a reference by name
        return Piece{};
      } else {
        // Option letters, then ")" or ":". Extended mode changes what every character means.
        std::size_t j = k + 1;
        while (j < p_.size() && std::string_view("imnsUJ-^").find(p_[j]) != std::string_view::npos)
          ++j;
        if (at(j, ')')) {
          i_ = j + 1;
          return std::nullopt;
        }
        if (!at(j, ':')) throw GiveUp{};
        k = j + 1;
      }
    }
    i_ = k;
    Piece inner = alternation(depth + 1);
    if (!at(i_, ')')) throw GiveUp{};
    ++i_;
    if (!counts) return Piece{};
    return inner;
  }

  std::string_view p_;
  std::size_t i_ = 0;
};

// `text` as a pattern that matches exactly it.
std::string quote(const std::string& text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static const char* hex = "0123456789abcdef";
      out += "\\x{";
      out += hex[u >> 4];
      out += hex[u & 15];
      out += '}';
      continue;
    }
    if (u < 0x80 && !is_ascii_alnum(c)) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

namespace {

// The longest run of printable ASCII that every text holds (letters compared without case),
// taken from the first text; empty when there is none.
std::string common_ascii_run(const std::vector<std::string>& texts) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  auto holds = [&](const std::string& text, std::string_view run) {
    for (std::size_t i = 0; i + run.size() <= text.size(); ++i) {
      std::size_t k = 0;
      while (k < run.size() && lower(text[i + k]) == lower(run[k])) ++k;
      if (k == run.size()) return true;
    }
    return false;
  };
  const std::string& first = texts.front();
  std::string best;
  for (std::size_t i = 0; i < first.size(); ++i) {
    for (std::size_t j = i + best.size() + 1; j <= first.size(); ++j) {
      auto c = static_cast<unsigned char>(first[j - 1]);
      if (c < 0x20 || c > 0x7E) break;
      std::string_view run(first.data() + i, j - i);
      bool everywhere = true;
      for (std::size_t t = 1; t < texts.size() && everywhere; ++t)
        everywhere = holds(texts[t], run);
      if (!everywhere) break;
      best.assign(run);
    }
  }
  return best;
}

}  // namespace

std::vector<std::string> required_literals(std::string_view pattern, std::size_t min_chars) {
  if (!is_valid_utf8(pattern)) return {};
  std::vector<std::string> req;
  try {
    req = requirement(Parser(pattern).parse());
  } catch (const GiveUp&) {
    return {};
  }
  if (req.empty() || shortest(req) < min_chars) return {};
  if (req.size() > 1) {
    std::string run = common_ascii_run(req);
    if (run.size() >= min_chars) return {run};
  }
  return req;
}

std::string required_literal_pattern(std::string_view pattern, std::size_t min_chars) {
  std::vector<std::string> req = required_literals(pattern, min_chars);
  std::string out;
  for (const auto& s : req) {
    if (!out.empty()) out += '|';
    out += quote(s);
  }
  return out;
}

}  // namespace velkor
