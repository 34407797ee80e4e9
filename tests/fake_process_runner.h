// A ProcessRunner for tests of code that starts processes: nothing is started and no time passes.
// Every call is recorded. `run` answers with the scripted results in order (status 0 and no
// output once they run out); in merged_lines mode a result's `out` is handed to `on_line` line by
// line instead. `start` hands out the scripted children in order (a fresh one once they run out),
// or fails with OsError when the child's `start_errno` says so. A scripted child answers at once:
// `take_line` gives the next scripted line or nothing, never waiting. `take_line_quietly`, which a
// reader thread of the code under test calls, waits (up to its time-out) for a line that a write's
// `on_input` says; a child's calls are serialised by its mutex, so `on_input` runs under it and
// may `say` and set `status`, while test code touches a child read by a thread only through
// `locked`. Test code only.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.h"

namespace velkor::test {

// A long-lived child played by the test: what it says and when it ends, and what it was sent.
struct ScriptedChild {
  // The script.
  std::deque<ChildLine> lines;   // taken in order
  std::optional<int> status;     // set: it has exited (its output ends once the lines are taken)
  bool output_closed = false;    // no line will come after `lines`, although it may still run
  int status_on_end = -SIGTERM;  // what ending it gives while it runs
  std::optional<int> start_errno;
  // Called with each write, after it is recorded: the place to answer a request with `say`.
  std::function<void(ScriptedChild&, std::string_view)> on_input;

  // What happened to it.
  std::optional<ChildOptions> started_with;
  std::string input;
  bool input_closed = false;
  std::optional<double> ended_with_grace;

  void say(std::string text, ChildStream stream = ChildStream::out) {
    lines.push_back({std::move(text), stream, false});
  }
  // Runs `f` on the child under its mutex and wakes a reader waiting for lines.
  template <class F>
  void locked(F f) {
    {
      std::lock_guard lock(mutex);
      f(*this);
    }
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
};

class FakeProcessRunner : public ProcessRunner {
 public:
  struct Run {
    std::vector<std::string> argv;
    ProcessOptions opts;
  };

  // Adds a child to the script and returns it, to fill in now and look at later.
  ScriptedChild& next_child();

  ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& opts) override;
  std::unique_ptr<Child> start(const ChildOptions& opts) override;

  std::deque<ProcessResult> results;
  std::vector<Run> runs;
  // Every child handed out (or refused), in order.
  std::vector<std::shared_ptr<ScriptedChild>> started;

 private:
  std::deque<std::shared_ptr<ScriptedChild>> script_;
};

}  // namespace velkor::test
