// A small world for the sandbox tests: a working directory that is a git repository, a directory
// outside it, a home with a private key, a loopback HTTP server, and the means to run a tool as
// root or as nobody under a chosen backend. Test code only.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "as_user.h"
#include "platform/child.h"
#include "platform/process.h"
#include "test_support.h"
#include "tools/sandbox_policy.h"
#include "tools/tool_result.h"

namespace velkor::test {

// The backends, each forced the way a user's machine would force it: bubblewrap as installed;
// Landlock with the bubblewrap program hidden; none with Landlock switched off too.
struct BackendCase {
  const char* name;
  BackendProbe probe;
  SandboxBackend expected;
};

inline std::vector<BackendCase> all_backends() {
  return {
      {"bubblewrap", {"bwrap", true}, SandboxBackend::bubblewrap},
      {"landlock", {"/nonexistent/bwrap", true}, SandboxBackend::landlock},
      {"none", {"/nonexistent/bwrap", false}, SandboxBackend::none},
  };
}

// The user a case runs as.
struct UserCase {
  const char* name;
  unsigned uid;
};

inline std::vector<UserCase> all_users() { return {{"root", 0}, {"nobody", kNobody}}; }

inline void chown_tree(const std::string& root, unsigned uid) {
  ::lchown(root.c_str(), uid, uid);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    ::lchown(e.path().c_str(), uid, uid);
}

// Runs `argv` to the end outside any sandbox, as this process's user; its standard output.
inline std::string run_outside(const std::vector<std::string>& argv, const std::string& cwd) {
  ProcessOptions o;
  o.cwd = cwd;
  o.input = "";
  o.timeout_secs = 30;
  return run_process(argv, o).out;
}

// Whether a process whose command line is `sleep <marker>` exists (the daemons the cases start).
inline std::vector<pid_t> sleepers(const std::string& marker) {
  std::vector<pid_t> out;
  const std::string want = std::string("sleep") + '\0' + marker;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is looked at: its files then fail to read.
    std::string cmdline;
    try {
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;
    }
    if (cmdline.rfind(want, 0) == 0) out.push_back(std::stoi(name));
  }
  return out;
}

inline void kill_sleepers(const std::string& marker) {
  for (pid_t pid : sleepers(marker)) ::kill(pid, SIGKILL);
}

// The loopback HTTP server the network cases reach: Python's, serving `dir` on a free port.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::string& dir) {
    ChildOptions o;
    o.argv = {"/usr/bin/python3", "-u",          "-m", "http.server", "0", "--bind",
              "127.0.0.1",        "--directory", dir};
    o.stderr_to = StderrTo::discard;
    child_ = start_child(o);
    // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
    if (auto line = child_->take_line(20)) {
      auto at = line->text.find(" port ");
      if (at != std::string::npos) port_ = std::stoi(line->text.substr(at + 6));
    }
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// The tree: <base>/work (a repository with one commit), <base>/outside, <base>/home/.ssh/id_test,
// all owned by the user under test.
class SandboxWorld {
 public:
  explicit SandboxWorld(unsigned uid) : uid_(uid) {
    ::chmod(base_.path().c_str(), 0755);
    std::filesystem::create_directories(work());
    std::filesystem::create_directories(outside());
    write_text(home() + "/.ssh/id_test", "PRIVATE KEY\n");
    write_text(outside() + "/hello.txt", "hello from the server\n");
    write_text(work() + "/tracked.txt", "tracked\n");
    run_outside({"git", "init", "-q"}, work());
    run_outside({"git", "-c", "user.name=t", "-c", "user.email=t@example.com", "add", "."}, work());
    run_outside({"git", "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m",
                 "first"},
                work());
    std::filesystem::create_directory_symlink(outside(), work() + "/escape");
    std::filesystem::create_directories(work() + "/sub");
    chown_tree(base_.path(), uid);
  }

  std::string work() const { return base_ / "work"; }
  std::string outside() const { return base_ / "outside"; }
  std::string home() const { return base_ / "home"; }
  unsigned uid() const { return uid_; }
  std::string git_config() const { return read_text(work() + "/.git/config"); }
  std::string commit_count() const {
    return run_outside({"git", "-c", "safe.directory=*", "rev-list", "--count", "HEAD"}, work());
  }

 private:
  TempDir base_;
  unsigned uid_;
};

// How a tool call came out, carried out of the child that ran it.
struct ToolOutcome {
  bool ran = false;  // the child switched user and ended normally
  bool ok = false;
  std::string data;
};

// Runs `tool` as `uid` in a child of this process (the tools start their children from there);
// `HOME` is the world's.
inline ToolOutcome run_tool_as(unsigned uid, const std::function<TR()>& tool) {
  auto text = run_as_user(uid, [&] {
    TR r = tool();
    return std::string(r.ok ? "1" : "0") + r.data;
  });
  if (!text || text->empty()) return {};
  return {true, (*text)[0] == '1', text->substr(1)};
}

inline bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace velkor::test
