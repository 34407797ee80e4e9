// Finding a plain ASCII text in a large one without regard to letter case, faster than a regular
// expression: sixteen places at a time are tested for the text's first byte and its rarest one
// (in either case), and the whole text is compared only where both agree.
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
  std::string lower_;     // the text, letters in lower case
  std::size_t rare_ = 0;  // offset of the rarest byte
  bool k_or_s_ = false;
};

}  // namespace velkor
