// Random values from the system's entropy source (getrandom(2), /dev/urandom where that call is
// missing): ids that must not repeat across processes and machines, and the jitter of retry
// waits; and the text form of UUIDs. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// A version 4 UUID in its usual text form, 36 lower-case characters such as
// "1b4e28ba-2fa1-41d2-883f-0016d3cca427". Raises std::runtime_error when no entropy can be read.
std::string random_uuid();

// Whether `text` is a UUID in that form: 8-4-4-4-12 lower-case hexadecimal digits. What passes
// is safe inside a file name.
bool is_uuid_text(std::string_view text);

// A UUID made from the first 32 hexadecimal digits of `hex` (a digest of a name) rather than from
// chance: the same name always gives the same id. It carries version 8 (custom) so that it is
// never taken for a random one. Raises std::invalid_argument for fewer than 32 lower-case digits.
std::string uuid_from_hex(std::string_view hex);

// A number in [0, 1), from a generator seeded once per thread from the entropy source.
double random_fraction();

}  // namespace velkor
