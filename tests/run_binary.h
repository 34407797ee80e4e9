// Runs the built velkor binary as a child process with piped standard streams, for end-to-end
// tests of the non-interactive courses. Test code only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkor::test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

struct RunOptions {
  std::vector<std::string> args;
  // Variables to set (a value) or remove (nullopt) on top of the test's own environment.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::string> stdin_text;  // nullopt: /dev/null
  // Where standard output goes instead of the pipe whose text `out` gets: a path opened for
  // writing (such as /dev/full), or "" for none at all (the descriptor closed).
  std::optional<std::string> stdout_path;
  std::string cwd;
  double timeout_secs = 60;
};

RunResult run_velkor(const RunOptions& opts);

}  // namespace velkor::test
