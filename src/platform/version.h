// The program's version, shown by --version, the screens and the User-Agent of HTTP requests.
#pragma once

#include <string>

namespace velkor {

inline const std::string VERSION = "5.1.0";

}  // namespace velkor
