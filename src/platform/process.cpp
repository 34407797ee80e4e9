#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/interrupt.h"
#include "platform/key_watch.h"
#include "platform/spawn.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

// After a kill, how long to wait for the pipes to reach their end before giving up on them (a
// process outside the killed group may still hold them).
constexpr auto kDrainGrace = std::chrono::milliseconds(250);
// Once the command itself has ended, its output is read until it stays quiet this long (or at most
// kDrainAfterExit): a background job it started may hold the pipes open for good.
constexpr auto kQuietAfterExit = std::chrono::milliseconds(150);
constexpr auto kDrainAfterExit = std::chrono::milliseconds(1000);
// A line that grows past this without a terminator is handed on in pieces.
constexpr std::size_t kMaxPendingLine = std::size_t{1} << 20;

// The child being waited for, as kill() addresses it (its group negated in capture mode), or 0.
// SIGTERM or SIGHUP to the program kills it rather than leaving it to run on, re-parented.
std::atomic<pid_t> g_running{0};

// Async-signal-safe: a terminate hook.
void kill_running_child() {
  if (pid_t target = g_running.load()) ::kill(target, SIGKILL);
}

// Reaps `pid` after it was sent SIGKILL; waits at most a second (a process stuck in the kernel
// cannot be waited for forever).
bool reap_after_kill(pid_t pid, int& status) {
  auto until = Clock::now() + std::chrono::seconds(1);
  while (true) {
    int st;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      status = decode_status(st);
      return true;
    }
    if (r < 0 && errno != EINTR) return false;
    if (Clock::now() >= until) return false;
    ::usleep(1000);
  }
}

struct Stream {
  Fd fd;
  std::string* sink = nullptr;  // capture target; nullptr for the merged line stream
  bool* truncated = nullptr;
  bool open() const { return fd.valid(); }
};

class Runner {
 public:
  Runner(const std::vector<std::string>& argv, const ProcessOptions& opts)
      : argv_(argv), opts_(opts), own_group_(opts.mode == OutputMode::capture) {}

  ~Runner() {
    // Only reached with a live child when an exception is on its way out.
    if (pid_ > 0 && !reaped_) kill_child();
    if (pid_ > 0) stop_waiting(pid_);
    g_running.store(0);
  }

  ProcessResult run() {
    if (argv_.empty()) throw OsError(ENOENT, "");
    become_subreaper();
    reap_orphans();
    // A child on the terminal reads its keys itself: the Esc watch of a turn gives the terminal
    // back first. The child may change the modes and end (or be killed) without restoring them.
    std::optional<KeyWatchPause> keys_to_child;
    std::optional<KeepTerminalModes> modes;
    if (opts_.mode != OutputMode::capture) {
      keys_to_child.emplace();
      modes.emplace();
    }
    add_terminate_hook(kill_running_child);
    spawn();
    g_running.store(own_group_ ? -pid_ : pid_);
    loop();
    g_running.store(0);
    // Background jobs that outlived the command are left running: once they end they are our
    // children (we are their subreaper) and a later sweep reaps them.
    stop_waiting(pid_);
    reap_orphans();
    return std::move(result_);
  }

 private:
  void spawn() {
    Fd out_w, err_w, in_r;
    if (opts_.mode == OutputMode::capture) {
      make_pipe(out_.fd, out_w);
      make_pipe(err_.fd, err_w);
      out_.sink = &result_.out;
      out_.truncated = &result_.out_truncated;
      err_.sink = &result_.err;
      err_.truncated = &result_.err_truncated;
    } else if (opts_.mode == OutputMode::merged_lines) {
      make_pipe(out_.fd, out_w);
    }
    if (opts_.input) make_pipe(in_r, in_);
    int child_err = opts_.mode == OutputMode::capture ? err_w.get() : out_w.get();
    pid_ = spawn_child({.argv = argv_,
                        .env = opts_.env,
                        .cwd = opts_.cwd,
                        .stdin_fd = in_r.get(),
                        .stdout_fd = out_w.get(),
                        .stderr_fd = child_err,
                        .own_group = own_group_,
                        .pre_exec = opts_.pre_exec});
    for (Stream* s : {&out_, &err_}) {
      if (s->open()) set_nonblocking(s->fd.get());
    }
    if (in_.valid()) {
      set_nonblocking(in_.get());
      if (opts_.input->empty()) in_.reset();
    }
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  }

  void loop() {
    auto deadline = Clock::time_point::max();
    if (opts_.timeout_secs) {
      double secs = *opts_.timeout_secs;
      secs = secs > 0 ? std::min(secs, 1e9) : 0.0;  // NaN and negatives: no time at all
      deadline = Clock::now() +
                 std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
    }
    while (true) {
      if (interrupt_pending()) {
        stop_child();
        check_interrupt();
      }
      try_reap();
      reap_orphans();
      if (reaped_ && !out_.open() && !err_.open()) break;
      auto now = Clock::now();
      if (reaped_) {
        // The command has ended but something it started in the background still holds the
        // output open: take what comes while it keeps coming, then leave that job to itself.
        if (exited_at_ == Clock::time_point{}) exited_at_ = last_output_at_ = now;
        auto until = std::min(last_output_at_ + kQuietAfterExit, exited_at_ + kDrainAfterExit);
        if (now >= until) {
          out_.fd.reset();
          err_.fd.reset();
          break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        wait_for_events(static_cast<int>(left) + 1);
        continue;
      }
      if (now >= deadline) {
        result_.timed_out = true;
        stop_child();
        return;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      // Without a pidfd the child's end is noticed by ticking.
      int slice = pidfd_.valid() ? 1000 : (out_.open() || err_.open() ? 50 : 5);
      wait_for_events(static_cast<int>(std::min<long long>(left, slice)));
    }
    flush_pending_line();
  }

  void wait_for_events(int timeout_ms) {
    pollfd fds[5];
    int n = 0;
    Stream* streams[2] = {nullptr, nullptr};
    int ns = 0;
    for (Stream* s : {&out_, &err_}) {
      if (s->open()) {
        fds[n++] = {s->fd.get(), POLLIN, 0};
        streams[ns++] = s;
      }
    }
    int ifd = interrupt_fd();
    if (ifd >= 0) fds[n++] = {ifd, POLLIN, 0};
    if (pidfd_.valid() && !reaped_) fds[n++] = {pidfd_.get(), POLLIN, 0};
    int in_at = -1;
    if (in_.valid()) {
      in_at = n;
      fds[n++] = {in_.get(), POLLOUT, 0};
    }
    int r = ::poll(fds, static_cast<nfds_t>(n), std::max(timeout_ms, 0));
    if (r <= 0) return;
    if (in_at >= 0 && fds[in_at].revents) write_input();
    if (ifd >= 0 && fds[ns].revents && !interrupt_pending()) {
      // A wake-up byte without an interrupt would make every poll return at once; taking it
      // clears it, and an interrupt that arrived just now is not lost but acted on.
      if (take_interrupt()) {
        stop_child();
        throw Interrupted();
      }
    }
    for (int i = 0; i < ns; ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_stream(*streams[i]);
    }
  }

  // Writes what the pipe takes now; closes it once all is written or the child has closed its end.
  void write_input() {
    std::string_view left = std::string_view(*opts_.input).substr(input_written_);
    ssize_t n = write_without_sigpipe(in_.get(), left.data(), left.size());
    if (n > 0) input_written_ += static_cast<std::size_t>(n);
    bool failed = n < 0 && errno != EAGAIN && errno != EINTR;
    if (failed || input_written_ == opts_.input->size()) in_.reset();
  }

  // Reads what is available; closes the stream at its end.
  void read_stream(Stream& s) {
    char buf[1 << 16];
    for (int rounds = 0; rounds < 16; ++rounds) {
      ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return;
        s.fd.reset();
        return;
      }
      if (n == 0) {
        s.fd.reset();
        return;
      }
      last_output_at_ = Clock::now();
      take(s, std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }

  void take(Stream& s, std::string_view data) {
    if (s.sink) {
      std::size_t room =
          opts_.max_capture > s.sink->size() ? opts_.max_capture - s.sink->size() : 0;
      if (data.size() > room) *s.truncated = true;
      const std::size_t keep = std::min(room, data.size());
      // Past a megabyte the room for the whole cap is taken at once (and some more, for what the
      // caller adds after it: a note where it was cut, a short standard error): its pages are only
      // touched as the output fills them, where doubling would hold the old and the new copy.
      if (s.sink->size() + keep > s.sink->capacity() && s.sink->size() + keep > (1u << 20))
        s.sink->reserve(opts_.max_capture + 65536);
      s.sink->append(data.substr(0, keep));
      return;
    }
    pending_.append(data);
    emit_lines(false);
  }

  // Hands complete lines to on_line. A CR at the very end waits for more data: it may be the first
  // half of CR LF.
  void emit_lines(bool at_end) {
    std::size_t start = 0;
    while (start < pending_.size()) {
      std::size_t i = pending_.find_first_of("\r\n", start);
      if (i == std::string::npos) break;
      if (pending_[i] == '\r' && i + 1 == pending_.size() && !at_end) break;
      deliver(std::string_view(pending_).substr(start, i - start));
      start = i + 1;
      if (pending_[i] == '\r' && start < pending_.size() && pending_[start] == '\n') ++start;
    }
    pending_.erase(0, start);
    if (pending_.size() > kMaxPendingLine) {
      deliver(pending_);
      pending_.clear();
    }
  }

  void flush_pending_line() {
    if (opts_.mode != OutputMode::merged_lines) return;
    emit_lines(true);
    if (!pending_.empty()) deliver(pending_);
    pending_.clear();
  }

  void deliver(std::string_view line) {
    if (opts_.on_line) opts_.on_line(line);
  }

  void try_reap() {
    if (reaped_) return;
    int st;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      stop_waiting(pid_);
      result_.status = decode_status(st);
      pidfd_.reset();
      in_.reset();  // what it left unread is dropped
    }
  }

  void kill_child() {
    in_.reset();
    if (!reaped_ || own_group_) ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
    if (!reaped_) {
      int status = 0;
      // A child stuck in the kernel is left to the orphan sweep once it dies.
      if (reap_after_kill(pid_, status)) result_.status = status;
      // Either way it is not waited for again.
      stop_waiting(pid_);
      reaped_ = true;
      pidfd_.reset();
    }
    if (own_group_) kill_and_reap_group(pid_);
  }

  // Kills the child (and its group), reaps it and reads what the pipes still hold for a moment.
  void stop_child() {
    kill_child();
    auto until = Clock::now() + kDrainGrace;
    while ((out_.open() || err_.open()) && Clock::now() < until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd fds[2];
      Stream* streams[2];
      int n = 0;
      for (Stream* s : {&out_, &err_}) {
        if (s->open()) {
          fds[n] = {s->fd.get(), POLLIN, 0};
          streams[n++] = s;
        }
      }
      if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) <= 0) break;
      for (int i = 0; i < n; ++i) {
        if (fds[i].revents) read_stream(*streams[i]);
      }
    }
    out_.fd.reset();
    err_.fd.reset();
  }

  const std::vector<std::string>& argv_;
  const ProcessOptions& opts_;
  bool own_group_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  Clock::time_point exited_at_{}, last_output_at_{};
  Fd pidfd_;
  Stream out_, err_;
  Fd in_;  // the write end of the child's standard input while `opts_.input` is being written
  std::size_t input_written_ = 0;
  std::string pending_;
  ProcessResult result_;
};

std::string describe_byte(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  Runner runner(argv, opts);
  return runner.run();
}

std::vector<std::string> shell_argv(const std::string& line) { return {"/bin/sh", "-c", line}; }

ProcessResult run_shell_captured(const std::string& line, const ProcessOptions& opts) {
  ProcessOptions o = opts;
  o.mode = OutputMode::capture;
  return run_process(shell_argv(line), o);
}

ProcessResult run_shell_on_terminal(const std::string& line, const std::string& cwd) {
  ProcessOptions o;
  o.cwd = cwd;
  o.mode = OutputMode::terminal;
  return run_process(shell_argv(line), o);
}

std::string find_program(const std::string& program) {
  if (program.empty()) return "";
  if (program.find('/') != std::string::npos) return program;
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + program;
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(full.c_str(), X_OK) == 0) {
      return full;
    }
    start = end + 1;
  }
  return "";
}

std::string decode_output(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) {
    std::size_t at = first_invalid_utf8(bytes);
    if (at == std::string_view::npos) at = 0;
    throw OutputDecodeError("output is not valid UTF-8: byte " +
                            describe_byte(static_cast<unsigned char>(bytes[at])) + " at position " +
                            std::to_string(at) + " cannot be decoded");
  }
  return normalize_newlines(bytes);
}

}  // namespace velkor
