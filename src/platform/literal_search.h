// Finding a plain ASCII text in a large one without regard to letter case, faster than a regular
// expression: candidates are found by one of the text's rarest bytes (memchr for each of its two
// cases), then the whole text is compared there.
//
// The matches are those of the text as a caseless regular expression (Regex with caseless), with
// one exception the caller checks with `covers`: under Unicode case rules "k" also matches the
// Kelvin sign (U+212A) and "s" the long s (U+017F), which a byte search does not see. Immutable
// after construction; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor {

class CaselessLiteral {
 public:
  // Whether `text` can be searched this way: not empty, printable ASCII only.
  static bool usable(std::string_view text);

  explicit CaselessLiteral(std::string_view text);

  // Whether the byte search finds in `haystack` every match the caseless expression finds: false
  // only when the text holds a "k" or an "s" and `haystack` a Kelvin sign or a long s.
  bool covers(std::string_view haystack) const;

  // The first match at or after byte `from`, as [begin, end).
  bool find(std::string_view haystack, std::size_t from, std::size_t& begin,
            std::size_t& end) const;

 private:
  std::string lower_;             // the text, letters in lower case
  std::size_t rare_ = 0;          // offset of the byte that candidates are found by
  char rare_a_ = 0, rare_b_ = 0;  // its two cases (the same byte when it is no letter)
  bool k_or_s_ = false;
};

}  // namespace velkor
