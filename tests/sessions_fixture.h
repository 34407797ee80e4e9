// A fixture for the session and snippet commands: HOME, the agent's working directory and the
// process's current directory each in their own temporary directory, a fixed width, and an agent
// wired to the scripted model. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "agent/agent.h"
#include "command_output.h"
#include "commands/table.h"
#include "scripted_client.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor::test {

// Changes the process's current directory for the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) old_ = buf;
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
  }
  ~ScopedCwd() {
    if (!old_.empty() && ::chdir(old_.c_str()) != 0) std::abort();
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

// Caps the size of files the process writes, for the scope: writes past it fail with EFBIG, as
// on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action_);
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit small = old_limit_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct sigaction old_action_ {};
  rlimit old_limit_{};
};

class SessionCommands : public ::testing::Test {
 protected:
  TempDir home, work, cwd;
  ScopedEnv home_env{"HOME", home.path()};
  ScopedEnv cols_env{"COLUMNS", "100"};
  ScopedCwd in_cwd{cwd.path()};
  ScriptedAgent fake{work.path()};
  Agent& agent = fake.agent;

  std::string run(CommandHandler handler, const std::string& rest) {
    return run_command(handler, agent, rest);
  }
  std::string sessions_dir() const { return home / ".velkor_sessions"; }
  std::string session_file(const std::string& name) const {
    return sessions_dir() + "/" + name + ".json";
  }
};

inline Json message(const std::string& role, const Json& content) {
  return Json{{"role", role}, {"content", content}};
}

// The one-line forms as they reach the terminal.
inline std::string ok_line(const std::string& text) { return "\x1b[92m  ✓ " + text + "\x1b[0m\n"; }
inline std::string red_line(const std::string& text) { return "\x1b[91m  " + text + "\x1b[0m\n"; }
inline std::string error_line(const std::string& text) { return red_line("Error: " + text); }

}  // namespace velkor::test
