// A temporary HOME for code that reads the home directory, removed afterwards.
#pragma once

#include <string>

#include "test_support.h"

namespace velkor {

using test::ScopedEnv;

class TempHome {
 public:
  TempHome() : env_("HOME", dir_.path()) {}
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_ / name; }

 private:
  test::TempDir dir_;
  ScopedEnv env_;
};

}  // namespace velkor
