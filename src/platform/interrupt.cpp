#include "platform/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velkor {
namespace {

std::atomic<bool> g_pending{false};
int g_pipe[2] = {-1, -1};
constexpr int kMaxTerminateHooks = 8;
std::atomic<void (*)()> g_terminate_hooks[kMaxTerminateHooks];

void ensure_pipe() {
  if (g_pipe[0] >= 0) return;
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
}

void drain_pipe() {
  if (g_pipe[0] < 0) return;
  char buf[64];
  while (read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}

void on_sigint(int) {
  int saved = errno;
  g_pending.store(true);
  if (g_pipe[1] >= 0) {
    char b = 1;
    [[maybe_unused]] auto r = write(g_pipe[1], &b, 1);
  }
  errno = saved;
}

std::atomic<bool> g_defer_terminate{false};
std::atomic<int> g_terminate_signal{0};

// The hooks put the terminal and the children in order; the status is the shell's for the signal
// (143 for SIGTERM, 129 for SIGHUP).
void on_terminate(int sig) {
  int none = 0;
  if (g_defer_terminate.load() && g_terminate_signal.compare_exchange_strong(none, sig)) {
    on_sigint(sig);
    return;
  }
  for (auto& slot : g_terminate_hooks)
    if (auto hook = slot.load()) hook();
  _exit(128 + sig);
}

}  // namespace

void install_interrupt_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  ensure_pipe();
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: blocking reads return EINTR so they can notice Ctrl+C
  sigaction(SIGINT, &sa, nullptr);
  struct sigaction st {};
  st.sa_handler = on_terminate;
  sigemptyset(&st.sa_mask);
  sigaction(SIGTERM, &st, nullptr);
  sigaction(SIGHUP, &st, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit then fails the write with EFBIG, an error like any other, instead of
  // ending the process half-way through replacing a file with the cursor hidden.
  signal(SIGXFSZ, SIG_IGN);
}

void defer_terminate_signals() { g_defer_terminate.store(true); }

int deferred_terminate_signal() { return g_terminate_signal.load(); }

bool interrupt_pending() { return g_pending.load(); }

bool take_interrupt() {
  bool was = g_pending.exchange(false);
  drain_pipe();
  return was;
}

void check_interrupt() {
  if (take_interrupt()) throw Interrupted();
}

int interrupt_fd() {
  ensure_pipe();
  return g_pipe[0];
}

void raise_interrupt() { on_sigint(SIGINT); }

void interruptible_sleep(double seconds) {
  using namespace std::chrono;
  auto deadline =
      steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
  ensure_pipe();
  while (true) {
    check_interrupt();
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return;
    pollfd pfd{interrupt_fd(), POLLIN, 0};
    // The pipe wakes us when the handler runs; the 50 ms cap covers a handler that ran on another
    // thread before the pipe existed.
    poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 50)));
  }
}

void add_terminate_hook(void (*hook)()) {
  for (auto& slot : g_terminate_hooks) {
    void (*expected)() = nullptr;
    if (slot.load() == hook) return;
    if (slot.compare_exchange_strong(expected, hook)) return;
  }
}

}  // namespace velkor
