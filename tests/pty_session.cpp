#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "exec_args.h"

namespace velkor::test {

PtySession::PtySession(std::vector<std::string> args,
                       std::map<std::string, std::optional<std::string>> env, int cols,
                       const std::string& cwd, const std::string& stdout_path) {
  winsize ws{};
  ws.ws_row = 40;
  ws.ws_col = static_cast<unsigned short>(cols);
  ExecArgs exec(VELKOR_BINARY, std::move(args), env);

  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (!stdout_path.empty()) {
      int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      close(fd);
    }
    execve(exec.path(), exec.argv(), exec.envp());
    _exit(127);
  }
  fcntl(master_, F_SETFL, O_NONBLOCK);
}

PtySession::~PtySession() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtySession::type(const std::string& text) {
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(master_, text.data() + off, text.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else {
      // The terminal's input queue may be full because the child is itself blocked on output;
      // draining that lets it read again.
      pump(10);
    }
  }
}

void PtySession::pump(int timeout_ms) {
  pollfd pfd{master_, POLLIN, 0};
  if (poll(&pfd, 1, timeout_ms) <= 0) return;
  char buf[65536];
  while (true) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) break;
    out_.append(buf, static_cast<std::size_t>(n));
  }
}

bool PtySession::wait_for(const std::string& needle, double timeout_secs, std::size_t from) {
  return wait_until(
      [&] { return out_.find(needle, std::min(from, out_.size())) != std::string::npos; },
      timeout_secs);
}

bool PtySession::wait_until(const std::function<bool()>& done, double timeout_secs) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeout_secs * 1000));
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump(20);
  }
}

std::optional<int> PtySession::wait_exit(double timeout_secs) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeout_secs * 1000));
  while (!status_) {
    // Reading goes on while waiting, as a child blocked on a full terminal would never exit.
    pump(20);
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // Collects what the child wrote just before it ended.
      pump(50);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      // A time-out returns no value, but marks the child as reaped so that the destructor does not
      // signal its old pid.
      status_ = -1;
      return std::nullopt;
    }
  }
  return status_;
}

void PtySession::stop_and_continue() {
  kill(pid_, SIGSTOP);
  int st;
  waitpid(pid_, &st, WUNTRACED);
  int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
  if (slave >= 0) {
    termios modes{};
    tcgetattr(slave, &modes);
    modes.c_lflag |= ICANON | ECHO | ECHOE | ISIG;
    modes.c_iflag |= ICRNL;
    tcsetattr(slave, TCSANOW, &modes);
    close(slave);
  }
  kill(pid_, SIGCONT);
}

std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  // Advancing by one counts overlapping matches: "aa" occurs twice in "aaa".
  for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

}  // namespace velkor::test
