// Plain texts that every match of a regular expression must contain one of, for scanning large
// texts: where a pattern requires such texts, only the places where they occur need the full
// match. Pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// Plain texts one of which every match of `pattern` (Perl syntax as PCRE2 reads it, caseless)
// contains, returned as a pattern that matches exactly those texts ("foo|bar", punctuation
// escaped); the empty text when no such set has texts of at least `min_chars` bytes, or when the
// pattern uses syntax this analysis does not follow (extended mode, verbs, callouts, escapes it
// does not know). A line holding none of the texts never matches, so a search may skip it. The
// texts contain no line terminator and no U+FFFD, so they never span two lines.
std::string required_literal_pattern(std::string_view pattern, std::size_t min_chars = 3);

// The same texts themselves (empty when there are none). Where each of several texts holds one
// plain ASCII run of at least `min_chars` (say "alloc" in malloc, calloc and realloc), that run
// alone is returned: one text is found much faster than an alternation, and the lines it finds
// too many are left to the full match.
std::vector<std::string> required_literals(std::string_view pattern, std::size_t min_chars = 3);

}  // namespace velkor
