#include "platform/key_watch.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/fd.h"
#include "platform/interrupt.h"
#include "platform/job_signals.h"
#include "platform/terminal.h"

namespace velkor {
namespace {

std::mutex g_ahead_mutex;
std::string g_ahead;

void keep(std::string_view keys) {
  std::lock_guard<std::mutex> lock(g_ahead_mutex);
  g_ahead.append(keys);
}

void write_terminal(const char* seq) {
  std::fflush(stdout);
  std::fputs(seq, stdout);
  std::fflush(stdout);
}

bool input_within(int ms) {
  pollfd fd{0, POLLIN, 0};
  return ::poll(&fd, 1, ms) > 0;
}

}  // namespace

struct EscInterrupts::Watch {
  explicit Watch(bool paste_markers) : paste_markers_(paste_markers && is_terminal(1)) {}
  ~Watch() { stop(); }

  void start() {
    if (running_) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    stop_r_.reset(fds[0]);
    stop_w_.reset(fds[1]);
    modes_.emplace();
    keep(take_keys_typed_before());  // typed before the turn began
    stops_.emplace();
    if (paste_markers_) write_terminal("\x1b[?2004h");
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }

  void stop() {
    if (!running_) return;
    char b = 1;
    [[maybe_unused]] auto r = ::write(stop_w_.get(), &b, 1);
    thread_.join();
    running_ = false;
    if (paste_markers_) write_terminal("\x1b[?2004l");
    stops_.reset();
    modes_.reset();
    stop_r_.reset();
    stop_w_.reset();
  }

 private:
  void run() {
    while (true) {
      if (take_stop_request()) {
        modes_->restore();
        if (paste_markers_) write_terminal("\x1b[?2004l");
        stop_process();
        modes_->apply();
        if (paste_markers_) write_terminal("\x1b[?2004h");
      }
      if (take_continued())
        modes_->apply();  // stopped from outside: the shell may have changed them
      pollfd fds[3] = {{0, POLLIN, 0}, {stop_r_.get(), POLLIN, 0}, {stop_wake_fd(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[256];
      ssize_t n = read_waiting_input(0, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return;  // the terminal is gone: nothing more to watch
      }
      take_keys(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }

  // An Esc with nothing after it, then or within LONE_ESC_MS, is the Esc key; anything else is
  // kept for the line editor.
  void take_keys(std::string_view keys) {
    if (keys.back() == '\x1b' && !input_within(LONE_ESC_MS)) {
      keep(keys.substr(0, keys.size() - 1));
      raise_interrupt();
      return;
    }
    keep(keys);
  }

  bool paste_markers_;
  bool running_ = false;
  std::thread thread_;
  Fd stop_r_, stop_w_;
  std::optional<KeyModes> modes_;
  std::optional<StopHandling> stops_;
};

namespace {

EscInterrupts::Watch* g_watch = nullptr;
int g_pauses = 0;

}  // namespace

EscInterrupts::EscInterrupts(bool paste_markers) {
  if (!is_terminal(0) || g_watch) return;
  watch_ = std::make_unique<Watch>(paste_markers);
  g_watch = watch_.get();
  if (g_pauses == 0) watch_->start();
}

EscInterrupts::~EscInterrupts() {
  if (!watch_) return;
  watch_->stop();
  g_watch = nullptr;
}

KeyWatchPause::KeyWatchPause() {
  if (g_pauses++ == 0 && g_watch) g_watch->stop();
}

KeyWatchPause::~KeyWatchPause() {
  if (--g_pauses == 0 && g_watch) g_watch->start();
}

std::string take_type_ahead() {
  std::lock_guard<std::mutex> lock(g_ahead_mutex);
  return std::exchange(g_ahead, {});
}

}  // namespace velkor
