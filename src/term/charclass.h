// Unicode character classes as regular expressions see them: word characters (letters, numbers
// and the underscore) and decimal digits. Used where text rules speak of "letters" and "digits".
// Thread-safe; answers for code points outside ASCII are looked up once and cached.
#pragma once

namespace velkor {

namespace detail {
bool is_word_cp_slow(char32_t cp);
bool is_decimal_cp_slow(char32_t cp);
}  // namespace detail

inline bool is_decimal_cp(char32_t cp) {
  return cp < 0x80 ? cp >= '0' && cp <= '9' : detail::is_decimal_cp_slow(cp);
}
inline bool is_word_cp(char32_t cp) {
  if (cp >= 0x80) return detail::is_word_cp_slow(cp);
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
         cp == '_';
}
// A word character that is not a decimal digit.
inline bool is_letter_cp(char32_t cp) { return is_word_cp(cp) && !is_decimal_cp(cp); }

}  // namespace velkor
