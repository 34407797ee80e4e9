// A plain text that every match of a regular expression must contain, for scanning large texts:
// where a pattern requires such a text, only the places where that text occurs need the full
// match. Pure function.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// The longest run of literal characters that every match of `pattern` (Perl syntax, no extended
// mode) contains, returned as a pattern that matches exactly that run (punctuation escaped);
// the empty text when there is none of at least `min_chars` bytes, or when the pattern uses
// syntax this analysis does not follow (inline options, verbs, \Q...\E, alternation at the top).
// The run contains no line terminator, so it never spans two lines.
std::string required_literal_pattern(std::string_view pattern, std::size_t min_chars = 3);

}  // namespace velkor
