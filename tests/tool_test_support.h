// The shared test fixtures under the short names the tool tests use. Test code only.
#pragma once

#include <string>

#include "test_support.h"

namespace velkor::tooltest {

using test::exists;
using test::ScopedEnv;
using test::TempDir;

inline void put(const std::string& path, const std::string& data) { test::write_text(path, data); }
inline std::string get(const std::string& path) { return test::read_text(path); }

}  // namespace velkor::tooltest
