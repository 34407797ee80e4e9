#include "platform/regex_literal.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace velkor {
namespace {

bool is_meta(char c) { return std::strchr("\\^$.|?*+()[]{}", c) != nullptr && c != 0; }

// Whether the character just read is made optional or repeated by what follows at `i`:
// 0 nothing, 1 it stays required once but may repeat ("+", "{1,..}"), 2 it may be absent.
int quantifier_at(std::string_view p, std::size_t i) {
  if (i >= p.size()) return 0;
  if (p[i] == '?' || p[i] == '*') return 2;
  if (p[i] == '+') return 1;
  // Any brace may open a counted repeat ("{0}", "{,3}"), so the character may be absent.
  if (p[i] == '{') return 2;
  return 0;
}

// Index just past the character class that starts at `i` ("[").
std::size_t skip_class(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size() && p[j] != ']') {
    if (p[j] == '\\') {
      j += 2;
    } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      std::size_t end = p.find(":]", j + 2);
      j = end == std::string_view::npos ? j + 1 : end + 2;
    } else {
      ++j;
    }
  }
  return j + 1;
}

bool has_terminator(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return s.find("\xC2\x85") != std::string::npos || s.find("\xE2\x80\xA8") != std::string::npos ||
         s.find("\xE2\x80\xA9") != std::string::npos;
}

}  // namespace

std::string required_literal_pattern(std::string_view p, std::size_t min_chars) {
  for (std::string_view risky : {"(?", "(*", "\\Q", "\\E"}) {
    if (p.find(risky) != std::string_view::npos) return "";
  }
  std::vector<std::string> runs(1);
  auto end_run = [&] {
    if (!runs.back().empty()) runs.emplace_back();
  };
  int depth = 0;
  std::size_t i = 0;
  while (i < p.size()) {
    char ch = p[i];
    if (ch == '[') {
      i = skip_class(p, i);
      end_run();
      continue;
    }
    if (ch == '(') {
      ++depth;
      ++i;
      end_run();
      continue;
    }
    if (ch == ')') {
      --depth;
      ++i;
      end_run();
      continue;
    }
    if (depth > 0) {
      i += ch == '\\' ? 2 : 1;
      continue;
    }
    if (ch == '|') return "";  // an alternative at the top may avoid every run
    std::string lit;
    std::size_t next;
    if (ch == '\\') {
      if (i + 1 >= p.size()) return "";
      char e = p[i + 1];
      next = i + 2;
      // Escaped punctuation is that character; letters and digits are classes, anchors,
      // back-references and the like. An escaped non-ASCII character is left out whole.
      if (static_cast<unsigned char>(e) >= 0x80) {
        while (next < p.size() && (static_cast<unsigned char>(p[next]) & 0xC0) == 0x80) ++next;
      }
      if (std::isalnum(static_cast<unsigned char>(e)) || static_cast<unsigned char>(e) >= 0x80) {
        end_run();
        i = next;
        continue;
      }
      lit = std::string(1, e);
    } else if (is_meta(ch)) {
      end_run();
      ++i;
      continue;
    } else {
      // One whole UTF-8 character.
      std::size_t n = 1;
      while (i + n < p.size() && (static_cast<unsigned char>(p[i + n]) & 0xC0) == 0x80) ++n;
      lit = std::string(p.substr(i, n));
      next = i + n;
    }
    int q = quantifier_at(p, next);
    if (q == 2) {
      end_run();
    } else {
      runs.back() += lit;
      if (q == 1) end_run();
    }
    i = next;
  }
  const std::string* best = nullptr;
  for (const auto& r : runs) {
    if (has_terminator(r)) continue;
    if (!best || r.size() > best->size()) best = &r;
  }
  if (!best || best->size() < min_chars) return "";
  std::string out;
  for (char c : *best) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u)) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace velkor
