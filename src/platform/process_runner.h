// The seam between code that starts processes and the processes: code that runs commands or keeps
// children takes a ProcessRunner, the program hands it the system one, and tests hand it a fake
// (tests/fake_process_runner.h) that records the calls and answers with scripted results and
// scripted children, so nothing is started. Contracts as in process.h and child.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/child.h"
#include "platform/process.h"

namespace velkor {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& opts) = 0;
  virtual std::unique_ptr<Child> start(const ChildOptions& opts) = 0;
};

// run_process and start_child. Lives as long as the program; stateless.
ProcessRunner& system_process_runner();

}  // namespace velkor
