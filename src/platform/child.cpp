#include "platform/child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/interrupt.h"
#include "platform/line_splitter.h"
#include "platform/spawn.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd the child's end is noticed by ticking.
constexpr int kReapTickMs = 50;
// The longest a caller's wait sleeps before it looks again at a Ctrl+C whose wake-up byte a
// concurrent take may have swallowed.
constexpr int kWaitSliceMs = 100;
// After SIGKILL, how long to wait for the child to be reaped before leaving it to the sweep.
constexpr double kKillReapSecs = 1.0;
// Each queued line counts this much on top of its bytes, so a flood of empty lines is bounded too.
constexpr std::size_t kLineOverhead = 32;
// Bytes read from one pipe before the queue's room is looked at again.
constexpr int kReadRounds = 4;

// The groups of the children still running, for the SIGTERM/SIGHUP hook: fixed slots, because the
// hook runs in a signal handler. A child beyond them is not killed by the hook, but its input
// still closes when the program ends.
constexpr int kTrackedGroups = 64;
std::atomic<pid_t> g_groups[kTrackedGroups];

void kill_tracked_groups() {
  for (auto& slot : g_groups)
    if (pid_t group = slot.load()) ::kill(-group, SIGKILL);
}

void track_group(pid_t group) {
  add_terminate_hook(kill_tracked_groups);
  for (auto& slot : g_groups) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, group)) return;
  }
}

void untrack_group(pid_t group) {
  for (auto& slot : g_groups) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// Readable once notified, until drained: wakes a poll() in another thread.
class Wakeup {
 public:
  Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.valid()) throw OsError(errno, "");
  }
  void notify() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
  }
  void drain() {
    std::uint64_t count;
    [[maybe_unused]] auto n = ::read(fd_.get(), &count, sizeof count);
  }
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

Clock::time_point deadline_after(double secs) {
  secs = secs > 0 ? std::min(secs, 1e9) : 0.0;  // NaN and negatives: no time at all
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
}

// What the caller and the I/O thread share, under `m`.
struct Shared {
  std::mutex m;
  std::deque<ChildLine> lines;
  std::size_t queued = 0;  // the cost of `lines`: their bytes plus kLineOverhead each
  std::string input;       // for the child's standard input; written from `input_at` on
  std::size_t input_at = 0;
  bool input_open = true;     // the caller may still write
  bool input_broken = false;  // the child's input is gone (it closed it, or it ended)
  bool ending = false;
  bool stop = false;
  bool output_done = false;  // both output pipes at their end
  std::optional<int> status;
};

enum class OnInterrupt { raise, give_up, ignore };

class PipedChild : public Child {
 public:
  explicit PipedChild(const ChildOptions& opts);
  ~PipedChild() override;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  pid_t pid() const override { return pid_; }
  bool write(std::string_view bytes) override;
  void close_input() override;
  std::optional<ChildLine> take_line(double timeout_secs) override {
    return take(timeout_secs, OnInterrupt::raise);
  }
  std::optional<ChildLine> take_line_quietly(double timeout_secs) override {
    return take(timeout_secs, OnInterrupt::ignore);
  }
  bool output_ended() override;
  std::optional<int> wait_exit(double timeout_secs) override;
  int end(double grace_secs) override;

 private:
  void start_io_thread();
  std::optional<ChildLine> take(double timeout_secs, OnInterrupt mode);
  template <class Ready>
  bool wait(Clock::time_point deadline, OnInterrupt mode, Ready ready);

  // The I/O thread's side.
  void io_loop();
  void read_pipe(Fd& fd, LineSplitter& splitter, ChildStream stream);
  void queue_lines(std::vector<SplitLine>& got, ChildStream stream);
  void write_input();
  void try_reap();

  ChildOptions opts_;
  pid_t pid_ = -1;
  bool ended_ = false;
  Shared sh_;
  Wakeup to_io_, to_caller_;
  // Owned by the I/O thread while it runs.
  Fd in_, out_, err_, pidfd_;
  LineSplitter out_lines_, err_lines_;
  bool reaped_ = false;
  std::thread io_;
};

PipedChild::PipedChild(const ChildOptions& opts)
    : opts_(opts), out_lines_(opts.max_line), err_lines_(opts.max_line) {
  Fd in_r, out_w, err_w;
  make_pipe(in_r, in_);
  make_pipe(out_, out_w);
  switch (opts.stderr_to) {
    case StderrTo::pipe:
      make_pipe(err_, err_w);
      break;
    case StderrTo::discard:
      err_w.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      if (!err_w.valid()) throw OsError(errno, "/dev/null");
      break;
    case StderrTo::fd:
      // A copy above the standard streams, so placing it in the child cannot overwrite another.
      err_w.reset(::fcntl(opts.stderr_fd, F_DUPFD_CLOEXEC, 3));
      if (!err_w.valid()) throw OsError(errno, "");
      break;
  }
  pid_ = spawn_child({.argv = opts.argv,
                      .env = opts.env,
                      .cwd = opts.cwd,
                      .stdin_fd = in_r.get(),
                      .stdout_fd = out_w.get(),
                      .stderr_fd = err_w.get(),
                      .own_group = true,
                      .pre_exec = opts.pre_exec});
  track_group(pid_);
  for (Fd* fd : {&in_, &out_, &err_})
    if (fd->valid()) set_nonblocking(fd->get());
  pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  try {
    start_io_thread();
  } catch (...) {
    // Without its thread nobody would reap it: the sweep does, once it has died.
    ::kill(-pid_, SIGKILL);
    stop_waiting(pid_);
    untrack_group(pid_);
    throw;
  }
}

PipedChild::~PipedChild() {
  try {
    end(opts_.end_grace);
  } catch (...) {
  }
}

void PipedChild::start_io_thread() {
  // The thread starts with every signal blocked: Ctrl+C and the rest go to the program's own
  // threads, whose waits they are meant to end.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    io_ = std::thread([this] { io_loop(); });
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool PipedChild::write(std::string_view bytes) {
  {
    std::lock_guard lock(sh_.m);
    if (!sh_.input_open || sh_.input_broken) return false;
    if (sh_.input.size() - sh_.input_at + bytes.size() > opts_.max_input_queued) return false;
    sh_.input.append(bytes);
  }
  to_io_.notify();
  return true;
}

void PipedChild::close_input() {
  {
    std::lock_guard lock(sh_.m);
    sh_.input_open = false;
  }
  to_io_.notify();
}

std::optional<ChildLine> PipedChild::take(double timeout_secs, OnInterrupt mode) {
  wait(deadline_after(timeout_secs), mode, [&] { return !sh_.lines.empty() || sh_.output_done; });
  std::optional<ChildLine> line;
  bool was_full;
  {
    std::lock_guard lock(sh_.m);
    if (sh_.lines.empty()) return std::nullopt;
    was_full = sh_.queued >= opts_.max_queued;
    line = std::move(sh_.lines.front());
    sh_.lines.pop_front();
    sh_.queued -= line->text.size() + kLineOverhead;
  }
  if (was_full) to_io_.notify();  // reading may go on
  return line;
}

bool PipedChild::output_ended() {
  std::lock_guard lock(sh_.m);
  return sh_.output_done && sh_.lines.empty();
}

std::optional<int> PipedChild::wait_exit(double timeout_secs) {
  wait(deadline_after(timeout_secs), OnInterrupt::raise, [&] { return sh_.status.has_value(); });
  std::lock_guard lock(sh_.m);
  return sh_.status;
}

int PipedChild::end(double grace_secs) {
  if (ended_) {
    std::lock_guard lock(sh_.m);
    return sh_.status.value_or(-SIGKILL);
  }
  ended_ = true;
  {
    std::lock_guard lock(sh_.m);
    sh_.input_open = false;
    sh_.ending = true;
  }
  to_io_.notify();
  auto exited = [&] { return sh_.status.has_value(); };
  bool gone = wait(deadline_after(grace_secs), OnInterrupt::give_up, exited);
  if (!gone && !interrupt_pending()) {
    {
      // Input it has not taken by now it will not take: its end is closed with what is queued.
      std::lock_guard lock(sh_.m);
      sh_.input.clear();
      sh_.input_at = 0;
    }
    to_io_.notify();
    ::kill(-pid_, SIGTERM);
    gone = wait(deadline_after(grace_secs), OnInterrupt::give_up, exited);
  }
  if (!gone) {
    ::kill(-pid_, SIGKILL);
    wait(deadline_after(kKillReapSecs), OnInterrupt::ignore, exited);
  }
  {
    std::lock_guard lock(sh_.m);
    sh_.stop = true;
  }
  to_io_.notify();
  io_.join();
  int status;
  {
    std::lock_guard lock(sh_.m);
    if (!sh_.status) {
      // Stuck in the kernel: the sweep reaps it once it dies.
      stop_waiting(pid_);
      sh_.status = -SIGKILL;
    }
    status = *sh_.status;
  }
  // Its leader reaped (or given up), the group's stragglers can be reaped here without taking a
  // status anybody waits for.
  kill_and_reap_group(pid_);
  untrack_group(pid_);
  return status;
}

template <class Ready>
bool PipedChild::wait(Clock::time_point deadline, OnInterrupt mode, Ready ready) {
  int ifd = mode == OnInterrupt::ignore ? -1 : interrupt_fd();
  while (true) {
    if (mode == OnInterrupt::raise) check_interrupt();
    if (mode == OnInterrupt::give_up && interrupt_pending()) return false;
    // Drained before the look, so a change made after the look still wakes the poll.
    to_caller_.drain();
    {
      std::lock_guard lock(sh_.m);
      if (ready()) return true;
    }
    auto now = Clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd fds[2] = {{to_caller_.fd(), POLLIN, 0}, {ifd, POLLIN, 0}};
    ::poll(fds, ifd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
    if (mode == OnInterrupt::give_up && fds[1].revents && !interrupt_pending()) {
      // A wake-up byte without an interrupt would make every poll return at once; taking it
      // clears it, and an interrupt that arrived just now is put back for the caller.
      if (take_interrupt()) raise_interrupt();
    }
  }
}

void PipedChild::io_loop() {
  while (true) {
    bool may_read, want_write;
    {
      std::lock_guard lock(sh_.m);
      if (sh_.stop) break;
      if (in_.valid() && !sh_.input_open && sh_.input_at == sh_.input.size()) in_.reset();
      may_read = sh_.ending || sh_.queued < opts_.max_queued;
      want_write = in_.valid() && sh_.input_at < sh_.input.size();
    }
    if (reaped_ && !out_.valid() && !err_.valid()) break;
    pollfd fds[5];
    nfds_t n = 0;
    auto watch = [&](int fd, short events) {
      fds[n] = {fd, events, 0};
      return static_cast<int>(n++);
    };
    watch(to_io_.fd(), POLLIN);
    int out_at = may_read && out_.valid() ? watch(out_.get(), POLLIN) : -1;
    int err_at = may_read && err_.valid() ? watch(err_.get(), POLLIN) : -1;
    int in_at = want_write ? watch(in_.get(), POLLOUT) : -1;
    if (pidfd_.valid()) watch(pidfd_.get(), POLLIN);
    ::poll(fds, n, reaped_ || pidfd_.valid() ? -1 : kReapTickMs);
    if (fds[0].revents) to_io_.drain();
    if (out_at >= 0 && fds[out_at].revents) read_pipe(out_, out_lines_, ChildStream::out);
    if (err_at >= 0 && fds[err_at].revents) read_pipe(err_, err_lines_, ChildStream::err);
    if (in_at >= 0 && fds[in_at].revents) write_input();
    try_reap();
  }
  // Stopped by end(), or the child and its output are both done.
  std::vector<SplitLine> rest;
  if (out_.valid()) {
    out_lines_.finish(rest);
    queue_lines(rest, ChildStream::out);
  }
  if (err_.valid()) {
    err_lines_.finish(rest);
    queue_lines(rest, ChildStream::err);
  }
  in_.reset();
  out_.reset();
  err_.reset();
  {
    std::lock_guard lock(sh_.m);
    sh_.output_done = true;
    sh_.input_broken = true;
  }
  to_caller_.notify();
}

void PipedChild::read_pipe(Fd& fd, LineSplitter& splitter, ChildStream stream) {
  char buf[1 << 16];
  std::vector<SplitLine> got;
  bool at_end = false;
  for (int round = 0; round < kReadRounds; ++round) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      at_end = true;
      break;
    }
    splitter.feed(std::string_view(buf, static_cast<std::size_t>(n)), got);
  }
  if (at_end) {
    splitter.finish(got);
    fd.reset();
  }
  queue_lines(got, stream);
}

void PipedChild::queue_lines(std::vector<SplitLine>& got, ChildStream stream) {
  {
    std::lock_guard lock(sh_.m);
    for (SplitLine& line : got) {
      std::string& text = line.text;
      if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
      }
      std::size_t cost = text.size() + kLineOverhead;
      if (sh_.ending && sh_.queued + cost > opts_.max_queued) continue;  // nobody will take it
      sh_.queued += cost;
      sh_.lines.push_back({std::move(text), stream, line.cut});
    }
    if (!out_.valid() && !err_.valid()) sh_.output_done = true;
  }
  got.clear();
  to_caller_.notify();
}

void PipedChild::write_input() {
  std::lock_guard lock(sh_.m);
  std::string_view left = std::string_view(sh_.input).substr(sh_.input_at);
  ssize_t n = write_without_sigpipe(in_.get(), left.data(), left.size());
  if (n > 0) {
    sh_.input_at += static_cast<std::size_t>(n);
    if (sh_.input_at == sh_.input.size()) {
      sh_.input.clear();
      sh_.input_at = 0;
    } else if (sh_.input_at > sh_.input.size() / 2) {
      sh_.input.erase(0, sh_.input_at);  // keeps the erasing linear in what is written
      sh_.input_at = 0;
    }
  } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
    // The child closed its input: nothing more will reach it.
    in_.reset();
    sh_.input.clear();
    sh_.input_at = 0;
    sh_.input_broken = true;
  }
}

void PipedChild::try_reap() {
  if (reaped_) return;
  int st;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return;
  // ECHILD cannot happen to a registered child; its status would be unknown.
  int status = r == pid_ ? decode_status(st) : -SIGKILL;
  reaped_ = true;
  stop_waiting(pid_);
  pidfd_.reset();
  in_.reset();
  {
    std::lock_guard lock(sh_.m);
    sh_.status = status;
    sh_.input_broken = true;
    sh_.input.clear();
    sh_.input_at = 0;
  }
  to_caller_.notify();
}

}  // namespace

std::unique_ptr<Child> start_child(const ChildOptions& opts) {
  return std::make_unique<PipedChild>(opts);
}

}  // namespace velkor
