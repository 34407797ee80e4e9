// HTTP dates, as servers write them in headers such as Retry-After: the preferred form
// "Sun, 06 Nov 1994 08:49:37 GMT" and the two obsolete ones a recipient must still read,
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994". All are UTC. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velkor {

// Seconds since 1970-01-01 00:00:00 UTC; nothing when `text` is none of the three forms or names
// no real date and time. The weekday is skipped, not checked; a two-digit year below 70 is taken
// as 20xx, any other as 19xx.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace velkor
