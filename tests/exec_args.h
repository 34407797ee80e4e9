// The argument vector and environment of a child that a test starts itself (with fork or forkpty,
// to drive the binary), built before the fork: other threads of the test (the fake provider's)
// may hold the allocator's lock at that moment, so the child may only set up its descriptors and
// exec. Test code only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace velkor::test {

class ExecArgs {
 public:
  // `program` with `args`; the test's environment with `env` laid over it (nullopt removes a
  // variable).
  ExecArgs(std::string program, std::vector<std::string> args,
           const std::map<std::string, std::optional<std::string>>& env)
      : args_(std::move(args)), env_(environment_with(env)) {
    args_.insert(args_.begin(), std::move(program));
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;

  const char* path() const { return args_[0].c_str(); }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

}  // namespace velkor::test
