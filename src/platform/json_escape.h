// The escape sequences of JSON strings, read the one way every reader here reads them: the
// single-letter escapes, "\u" with four hex digits, a UTF-16 pair written as two escapes taken as
// one character, and half of a pair alone taken as U+FFFD. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor {

// The value of the four hex digits at `at`, or -1 when there are not four.
int hex4(std::string_view text, std::size_t at);

// Appends what the escape sequence whose backslash is at `at` stands for to `out`, and returns the
// index after the sequence. A "\u" without four hex digits, or a backslash that ends the text, is
// taken as the character after the backslash (none at the end): the strict readers refuse such
// text before they decode it.
std::size_t append_json_escape(std::string_view text, std::size_t at, std::string& out);

}  // namespace velkor
