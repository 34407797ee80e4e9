#include "platform/process_runner.h"

namespace velkor {
namespace {

class SystemProcessRunner : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& opts) override {
    return run_process(argv, opts);
  }
  std::unique_ptr<Child> start(const ChildOptions& opts) override { return start_child(opts); }
};

}  // namespace

ProcessRunner& system_process_runner() {
  static SystemProcessRunner runner;
  return runner;
}

}  // namespace velkor
