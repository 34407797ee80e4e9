// Random values from the system's entropy source (getrandom(2), /dev/urandom where that call is
// missing): ids that must not repeat across processes and machines, and the jitter of retry
// waits. Thread-safe.
#pragma once

#include <string>

namespace velkor {

// A version 4 UUID in its usual text form, 36 lower-case characters such as
// "1b4e28ba-2fa1-41d2-883f-0016d3cca427". Raises std::runtime_error when no entropy can be read.
std::string random_uuid();

// A number in [0, 1), from a generator seeded once per thread from the entropy source.
double random_fraction();

}  // namespace velkor
