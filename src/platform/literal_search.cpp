#include "platform/literal_search.h"

#include <cstdint>
#include <cstring>

namespace velkor {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// How common a byte is in source text and prose, roughly (higher is more common): letters by
// their frequency in English, then digits, blanks and the punctuation of code.
int commonness(char c) {
  static const char kLetters[] = "etaoinsrhldcumfpgwybvkxjqz";  // most common first
  c = lower(c);
  if (const char* at = std::strchr(kLetters, c); at && c != '\0') {
    // Both cases of a letter are searched, which makes it about twice as common.
    return 200 - static_cast<int>(at - kLetters) * 6;
  }
  if (c >= '0' && c <= '9') return 120;
  if (c == ' ') return 255;
  if (std::strchr("_().,;=\"'-*/:{}<>#", c)) return 110;
  return 40;
}

}  // namespace

bool CaselessLiteral::usable(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

CaselessLiteral::CaselessLiteral(std::string_view text) {
  for (char c : text) lower_ += lower(c);
  for (std::size_t i = 1; i < lower_.size(); ++i) {
    if (commonness(lower_[i]) < commonness(lower_[rare_])) rare_ = i;
  }
  rare_a_ = lower_[rare_];
  rare_b_ = upper(rare_a_);
  k_or_s_ = lower_.find_first_of("ks") != std::string::npos;
}

bool CaselessLiteral::covers(std::string_view haystack) const {
  if (!k_or_s_) return true;
  // Most files are ASCII throughout: passed sixteen bytes at a time, they need no search.
  std::size_t i = 0;
  const char* p = haystack.data();
  while (i + 16 <= haystack.size()) {
    std::uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    if ((a | b) & 0x8080808080808080ULL) break;
    i += 16;
  }
  std::string_view rest = haystack.substr(i);
  return rest.find("\xE2\x84\xAA") == std::string_view::npos &&
         rest.find("\xC5\xBF") == std::string_view::npos;
}

bool CaselessLiteral::find(std::string_view haystack, std::size_t from, std::size_t& begin,
                           std::size_t& end) const {
  const std::size_t n = haystack.size(), len = lower_.size();
  if (from > n || n - from < len) return false;
  const char* base = haystack.data();
  // The rare byte of a match starting in [from, n - len] lies in [lo, hi).
  const std::size_t lo = from + rare_, hi = n - len + rare_ + 1;
  auto next = [&](char byte, std::size_t at) -> const char* {
    return at < hi ? static_cast<const char*>(std::memchr(base + at, byte, hi - at)) : nullptr;
  };
  // The next place of each case of the rare byte.
  const char* next_a = next(rare_a_, lo);
  const char* next_b = rare_b_ != rare_a_ ? next(rare_b_, lo) : nullptr;
  while (next_a || next_b) {
    const bool take_a = next_a && (!next_b || next_a < next_b);
    const char* at = take_a ? next_a : next_b;
    const std::size_t start = static_cast<std::size_t>(at - base) - rare_;
    bool same = true;
    for (std::size_t i = 0; i < len && same; ++i) same = lower(base[start + i]) == lower_[i];
    if (same) {
      begin = start;
      end = start + len;
      return true;
    }
    const std::size_t after = static_cast<std::size_t>(at - base) + 1;
    if (take_a) {
      next_a = next(rare_a_, after);
    } else {
      next_b = next(rare_b_, after);
    }
  }
  return false;
}

}  // namespace velkor
