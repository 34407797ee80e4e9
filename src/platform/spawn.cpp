#include "platform/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/errors.h"

extern char** environ;

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kCloseRangeCloexec = 1U << 2;
// How long to wait for the members of a killed group to die and be reaped.
constexpr auto kGroupReapGrace = std::chrono::milliseconds(400);

enum ChildStage : int { kStageChdir = 1, kStageExec = 2 };

struct ChildFailure {
  int stage;
  int err;
};

// Children whose status an owner still means to collect; the orphan sweep leaves them alone.
std::mutex g_waited_mutex;
std::vector<pid_t> g_waited;

bool is_waited_locked(pid_t pid) {
  return std::find(g_waited.begin(), g_waited.end(), pid) != g_waited.end();
}

[[noreturn]] void child_fail(int errpipe, int stage, int err) {
  ChildFailure f{stage, err};
  [[maybe_unused]] auto n = ::write(errpipe, &f, sizeof f);
  ::_exit(127);
}

// Puts `fd` at `target` for exec. dup2 onto itself would keep the close-on-exec flag.
bool place_fd(int fd, int target) {
  if (fd < 0) return true;
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) >= 0;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void child_exec(const SpawnRequest& req, const char* path, char* const* argv,
                             char* const* envp, int errpipe) {
  if (req.own_group) ::setpgid(0, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN,
                  SIGTTOU, SIGALRM, SIGUSR1, SIGUSR2}) {
    ::sigaction(sig, &dfl, nullptr);
  }
  if (req.own_group) {
    // A background group that reads the terminal would be stopped until the time-out; with these
    // ignored the read fails at once instead.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGTTIN, &ign, nullptr);
    ::sigaction(SIGTTOU, &ign, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The pipe ends are above 2 (make_pipe), so placing one never overwrites another.
  if (!place_fd(req.stdin_fd, 0) || !place_fd(req.stdout_fd, 1) || !place_fd(req.stderr_fd, 2)) {
    child_fail(errpipe, kStageExec, errno);
  }
  if (!req.cwd.empty() && ::chdir(req.cwd.c_str()) != 0) child_fail(errpipe, kStageChdir, errno);
  ::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec);
  if (req.pre_exec.run) {
    if (int err = req.pre_exec.run(req.pre_exec.context)) child_fail(errpipe, kStageExec, err);
  }
  ::execve(path, argv, envp);
  child_fail(errpipe, kStageExec, errno);
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t spawn_child(const SpawnRequest& req) {
  if (req.argv.empty()) throw OsError(ENOENT, "");
  become_subreaper();
  // Everything the child needs is made before the fork: another thread may hold the allocator's
  // lock at that moment.
  std::string path = find_program(req.argv[0]);
  if (path.empty()) throw OsError(ENOENT, req.argv[0]);
  std::vector<char*> argv = c_strings(req.argv);
  std::vector<char*> envp = req.env ? c_strings(*req.env) : std::vector<char*>{};
  char* const* env = req.env ? envp.data() : environ;

  Fd errpipe_r, errpipe_w;
  make_pipe(errpipe_r, errpipe_w);
  pid_t pid;
  {
    // The sweep must not see the child before it is registered.
    std::lock_guard lock(g_waited_mutex);
    pid = ::fork();
    if (pid < 0) throw OsError(errno, req.argv[0]);
    if (pid == 0) child_exec(req, path.c_str(), argv.data(), env, errpipe_w.get());
    g_waited.push_back(pid);
  }
  if (req.own_group) ::setpgid(pid, pid);  // also done by the child; whichever runs first wins
  errpipe_w.reset();

  ChildFailure f{};
  ssize_t n;
  do n = ::read(errpipe_r.get(), &f, sizeof f);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof f)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    stop_waiting(pid);
    throw OsError(f.err, f.stage == kStageChdir ? req.cwd : req.argv[0]);
  }
  return pid;
}

void stop_waiting(pid_t pid) {
  std::lock_guard lock(g_waited_mutex);
  g_waited.erase(std::remove(g_waited.begin(), g_waited.end(), pid), g_waited.end());
}

void reap_orphans() {
  std::lock_guard lock(g_waited_mutex);
  while (true) {
    // Peeks first: a zombie whose status an owner still wants is left where it is.
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
    if (info.si_pid == 0 || is_waited_locked(info.si_pid)) return;
    int st;
    if (::waitpid(info.si_pid, &st, WNOHANG) <= 0) return;
  }
}

namespace {

// The pids named in /proc/self/task/<tid>/children for every thread; nothing when the kernel has
// no such files.
std::optional<std::vector<pid_t>> children_from_task_lists() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return std::nullopt;
  std::vector<pid_t> out;
  bool any = false;
  while (dirent* t = ::readdir(tasks)) {
    if (t->d_name[0] == '.') continue;
    std::string list = std::string("/proc/self/task/") + t->d_name + "/children";
    int fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    any = true;
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    std::size_t pos = 0;
    while (pos < text.size()) {
      char* end = nullptr;
      long pid = std::strtol(text.c_str() + pos, &end, 10);
      if (end == text.c_str() + pos) break;
      if (pid > 0) out.push_back(static_cast<pid_t>(pid));
      pos = static_cast<std::size_t>(end - text.c_str());
    }
  }
  ::closedir(tasks);
  if (!any) return std::nullopt;
  return out;
}

// Every process whose parent is this one, read from /proc/<pid>/stat.
std::vector<pid_t> children_from_proc_scan() {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  const pid_t self = ::getpid();
  char buf[512];
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::string stat = std::string("/proc/") + e->d_name + "/stat";
    int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = 0;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so from the last ')'.
    const char* close = std::strrchr(buf, ')');
    if (!close) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
      out.push_back(static_cast<pid_t>(std::atol(e->d_name)));
  }
  ::closedir(proc);
  return out;
}

}  // namespace

std::vector<pid_t> unwaited_children() {
  std::vector<pid_t> children;
  if (auto listed = children_from_task_lists())
    children = std::move(*listed);
  else
    children = children_from_proc_scan();
  std::lock_guard lock(g_waited_mutex);
  std::erase_if(children, [](pid_t pid) { return is_waited_locked(pid); });
  return children;
}

void become_subreaper() {
  // Asked each time: the attribute is not inherited by a forked copy of this process.
  int on = 0;
  if (::prctl(PR_GET_CHILD_SUBREAPER, &on, 0, 0, 0) != 0 || !on)
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

void make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw OsError(errno, "");
  Fd ends[2] = {Fd(p[0]), Fd(p[1])};
  for (Fd& end : ends) {
    if (end.get() > 2) continue;
    int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw OsError(errno, "");
    end.reset(moved);
  }
  read_end = std::move(ends[0]);
  write_end = std::move(ends[1]);
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return -WTERMSIG(st);
  return st;
}

void kill_and_reap_group(pid_t pgid) {
  ::kill(-pgid, SIGKILL);
  auto until = Clock::now() + kGroupReapGrace;
  while (true) {
    int st;
    while (::waitpid(-pgid, &st, WNOHANG) > 0) {
    }
    if (::kill(-pgid, 0) != 0 && errno == ESRCH) return;
    if (Clock::now() >= until) return;
    ::usleep(2000);
  }
}

ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::write(fd, data, size);
  int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    // Takes the SIGPIPE this write raised, so it is not delivered once unblocked.
    timespec zero{};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!changes.count(entry.substr(0, entry.find('=')))) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

}  // namespace velkor
