#include "term/charclass.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/regex.h"
#include "platform/text.h"

namespace velkor {
namespace {

constexpr char32_t kMaxCp = 0x10FFFF;
constexpr std::uint8_t kKnown = 1, kWord = 2, kDecimal = 4;

// Zero means "not looked up yet"; lives in zero-filled memory until touched.
std::atomic<std::uint8_t> g_cache[kMaxCp + 1];

std::uint8_t lookup(char32_t cp) {
  if (cp < 0x80) {
    bool digit = cp >= '0' && cp <= '9';
    bool word = digit || cp == '_' || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return kKnown | (word ? kWord : 0) | (digit ? kDecimal : 0);
  }
  if (cp > kMaxCp || (cp >= 0xD800 && cp <= 0xDFFF)) return kKnown;
  std::uint8_t v = g_cache[cp].load(std::memory_order_relaxed);
  if (v) return v;
  static const Regex word(R"(\w)"), decimal(R"(\d)");
  std::string s;
  append_utf8(s, cp);
  v = kKnown | (word.full_match(s) ? kWord : 0) | (decimal.full_match(s) ? kDecimal : 0);
  g_cache[cp].store(v, std::memory_order_relaxed);
  return v;
}

}  // namespace

namespace detail {
bool is_word_cp_slow(char32_t cp) { return lookup(cp) & kWord; }
bool is_decimal_cp_slow(char32_t cp) { return lookup(cp) & kDecimal; }
}  // namespace detail

}  // namespace velkor
