#include "platform/literal_search.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace velkor {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// How common a byte is in source text and prose, roughly (higher is more common): letters by
// their frequency in English, then digits, blanks and the punctuation of code.
int commonness(char c) {
  static const char kLetters[] = "etaoinsrhldcumfpgwybvkxjqz";  // most common first
  c = lower(c);
  if (const char* at = std::strchr(kLetters, c); at && c != '\0') {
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
  // Then each lead byte of the two signs is looked for on its own: both are rare even in text
  // that is not ASCII, which a search for the whole sequences would not make use of.
  auto holds = [&](unsigned char lead, std::string_view tail) {
    for (std::size_t at = i; at < haystack.size(); ++at) {
      const void* hit = std::memchr(p + at, lead, haystack.size() - at);
      if (!hit) return false;
      at = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
      if (haystack.substr(at + 1, tail.size()) == tail) return true;
    }
    return false;
  };
  return !holds(0xE2, "\x84\xAA") && !holds(0xC5, "\xBF");
}

bool CaselessLiteral::find(std::string_view haystack, std::size_t from, std::size_t& begin,
                           std::size_t& end) const {
  const std::size_t n = haystack.size(), len = lower_.size();
  if (from > n || n - from < len) return false;
  const char* base = haystack.data();
  auto matches_at = [&](std::size_t start) {
    for (std::size_t i = 0; i < len; ++i) {
      if (lower(base[start + i]) != lower_[i]) return false;
    }
    return true;
  };
  // Sixteen starts at a time: a start is a candidate where both the first byte and the rarest one
  // agree (letters folded by setting bit 0x20, which never loses a match; the full comparison
  // then drops what it lets through). Far fewer candidates than one byte alone gives.
  using Block = unsigned char __attribute__((vector_size(16)));
  // The second byte looked at: the rarest, or the last when the first is the rarest.
  const std::size_t other = rare_ != 0 ? rare_ : len - 1;
  const unsigned char fold_first = static_cast<unsigned char>(lower_[0]) | 0x20;
  const unsigned char fold_rare = static_cast<unsigned char>(lower_[other]) | 0x20;
  const Block first_wanted = fold_first - Block{}, rare_wanted = fold_rare - Block{};
  const Block bit = 0x20 - Block{};
  std::size_t start = from;
  const std::size_t last_start = n - len;  // the last place a match can start
  // Lanes are read in memory order from the low end of each word: little-endian machines only.
  while (std::endian::native == std::endian::little && start + 16 <= last_start + 1) {
    Block at_first, at_rare;
    std::memcpy(&at_first, base + start, 16);
    std::memcpy(&at_rare, base + start + other, 16);
    auto hit = ((at_first | bit) == first_wanted) & ((at_rare | bit) == rare_wanted);
    std::uint64_t halves[2];
    std::memcpy(halves, &hit, 16);
    if ((halves[0] | halves[1]) == 0) {
      start += 16;
      continue;
    }
    for (int h = 0; h < 2; ++h) {
      // Each lane is 0xFF or 0; lanes are taken lowest first, in text order.
      for (std::uint64_t m = halves[h]; m != 0;) {
        const unsigned lane = static_cast<unsigned>(__builtin_ctzll(m)) / 8;
        const std::size_t cand = start + static_cast<std::size_t>(h) * 8 + lane;
        if (matches_at(cand)) {
          begin = cand;
          end = cand + len;
          return true;
        }
        m &= ~(std::uint64_t{0xFF} << (lane * 8));
      }
    }
    start += 16;
  }
  for (; start <= last_start; ++start) {
    if (matches_at(start)) {
      begin = start;
      end = start + len;
      return true;
    }
  }
  return false;
}

}  // namespace velkor
