// Unicode character classes as regular expressions see them: word characters (letters, numbers
// and the underscore) and decimal digits. Used where text rules speak of "letters" and "digits".
// Thread-safe; answers for code points outside ASCII are looked up once and cached.
#pragma once

namespace velkor {

bool is_word_cp(char32_t cp);
bool is_decimal_cp(char32_t cp);
// A word character that is not a decimal digit.
inline bool is_letter_cp(char32_t cp) { return is_word_cp(cp) && !is_decimal_cp(cp); }

}  // namespace velkor
