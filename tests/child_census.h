// What children leave behind, counted by the tests that start them: zombies of this process and
// its open descriptors. Test code only.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace velkor::test {

// A process counts as gone when it no longer exists at all: not even as a zombie.
inline bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The state letter of a process from /proc ('Z' for a zombie), and its parent; 0 when it is gone.
// Processes of other tests come and go while /proc is read: a file that vanishes mid-read (the
// read fails with ESRCH) counts as a process that is gone, never as an error.
inline char proc_state(pid_t pid, pid_t* parent = nullptr) {
  std::string stat;
  if (std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
    char buf[1024];
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    stat.assign(buf, n);
    std::fclose(f);
  }
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  pid_t ppid = 0;
  rest >> state >> ppid;
  if (parent) *parent = ppid;
  return state;
}

// The pids of this process's children that are zombies.
inline std::vector<pid_t> zombie_children() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name), parent = 0;
    if (proc_state(pid, &parent) == 'Z' && parent == ::getpid()) out.push_back(pid);
  }
  return out;
}

// The descriptors this process has open.
inline std::size_t open_fd_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;  // the directory's own descriptor is counted every time alike
}

}  // namespace velkor::test
