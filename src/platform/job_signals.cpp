#include "platform/job_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velkor {
namespace {

std::atomic<bool> g_stop{false}, g_continued{false};
int g_wake[2] = {-1, -1};
int g_depth = 0;  // StopHandling objects alive; main-thread construction only
struct sigaction g_old_tstp {
}, g_old_cont{};

void ensure_pipe() {
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
}

void drain() {
  char buf[64];
  while (g_wake[0] >= 0 && read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

void note(std::atomic<bool>& flag) {
  int saved = errno;
  flag.store(true);
  if (g_wake[1] >= 0) {
    char b = 1;
    [[maybe_unused]] auto r = write(g_wake[1], &b, 1);
  }
  errno = saved;
}

void on_tstp(int) { note(g_stop); }
void on_cont(int) { note(g_continued); }

void install(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, old);
}

bool take(std::atomic<bool>& flag) {
  bool was = flag.exchange(false);
  if (!g_stop.load() && !g_continued.load()) drain();
  return was;
}

}  // namespace

StopHandling::StopHandling() {
  if (g_depth++ > 0) return;
  ensure_pipe();
  install(SIGTSTP, on_tstp, &g_old_tstp);
  install(SIGCONT, on_cont, &g_old_cont);
}

StopHandling::~StopHandling() {
  if (--g_depth > 0) return;
  sigaction(SIGTSTP, &g_old_tstp, nullptr);
  sigaction(SIGCONT, &g_old_cont, nullptr);
}

bool take_stop_request() { return take(g_stop); }
bool take_continued() { return take(g_continued); }

int stop_wake_fd() {
  ensure_pipe();
  return g_wake[0];
}

void stop_process() {
  struct sigaction dfl {
  }, ours{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, &old);
  raise(SIGTSTP);  // stops here until `fg`
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  take_continued();
}

}  // namespace velkor
