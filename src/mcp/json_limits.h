// A guard for JSON from outside the program: the nesting of a text is measured before it is parsed,
// so a value nested thousands deep is refused with a clear message instead of exhausting the stack
// of the recursive code that walks it later. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkor {

inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether the arrays and objects of `text` nest at most `max_depth` deep (brackets inside strings
// do not count). The text need not be valid JSON.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The message of a JSON parse failure without the library's "[json.exception...] " tag.
std::string_view plain_parse_message(std::string_view what);

}  // namespace velkor
