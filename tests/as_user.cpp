#include "as_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace velkor::test {

bool can_switch_user() { return ::geteuid() == 0; }

std::optional<std::string> run_as_user(unsigned id, const std::function<std::string()>& fn) {
  int p[2];
  if (::pipe(p) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(p[0]);
    ::close(p[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(p[0]);
    // Groups first: once the user id is given up, they can no longer be changed.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
        ::setresuid(id, id, id) != 0) {
      ::_exit(125);
    }
    std::string text;
    try {
      text = fn();
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();
    }
    std::size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::write(p[1], text.data() + off, text.size() - off);
      if (n <= 0) ::_exit(124);
      off += static_cast<std::size_t>(n);
    }
    // Straight out: no exit handlers or leak checks of the parent's state in the child.
    ::_exit(0);
  }
  ::close(p[1]);
  std::string text;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace velkor::test
