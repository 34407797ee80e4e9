// Drives the real binary in a pseudo-terminal, as a user at a terminal would: type text, wait for
// output, send Ctrl+C or Ctrl+D, collect the exit status. Test code only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkor::test {

class PtySession {
 public:
  // Starts VELKOR_BINARY with `args` in a pty of `cols` columns; `env` is set on top of the
  // test's environment (nullopt removes a variable). With `stdout_path` the child's standard
  // output goes to that file (created or emptied) instead of the terminal.
  PtySession(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env,
             int cols = 100, const std::string& cwd = "", const std::string& stdout_path = "");
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  void type(const std::string& text);  // raw bytes; add "\r" to press Enter
  void line(const std::string& text) { type(text + "\r"); }
  void ctrl_c() { type("\x03"); }
  void ctrl_d() { type("\x04"); }
  // What Ctrl+Z and then `fg` at a shell do to the child: it is stopped, the terminal gets the
  // modes a shell sets for itself (line editing and echo on), and the child is continued.
  void stop_and_continue();

  // Waits until everything read so far (from `from` on) contains `needle`; false on time-out.
  bool wait_for(const std::string& needle, double timeout_secs = 20, std::size_t from = 0);
  // Reads output until `done` (asked after every read, and first at once) holds; false on
  // time-out.
  bool wait_until(const std::function<bool()>& done, double timeout_secs = 20);
  // Waits for the child to end; its exit status, or nullopt on time-out (the child is killed).
  std::optional<int> wait_exit(double timeout_secs = 20);

  const std::string& output() const { return out_; }
  std::size_t mark() const { return out_.size(); }
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeout_ms);
  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_;
  std::optional<int> status_;
};

// Occurrences of `needle` in `hay`.
std::size_t count_of(const std::string& hay, const std::string& needle);

}  // namespace velkor::test
