#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "platform/interrupt.h"

namespace velkor {
namespace {

termios g_saved_modes{};
std::atomic<bool> g_modes_saved{false};

// Async-signal-safe: tcsetattr is on the POSIX list.
void restore_saved_modes() {
  if (g_modes_saved.load()) ::tcsetattr(0, TCSANOW, &g_saved_modes);
}

}  // namespace

EchoOff::EchoOff() {
  termios modes{};
  if (!is_terminal(0) || ::tcgetattr(0, &modes) != 0) return;
  g_saved_modes = modes;
  g_modes_saved.store(true);
  add_terminate_hook(restore_saved_modes);
  modes.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
  ::tcsetattr(0, TCSANOW, &modes);
}

EchoOff::~EchoOff() {
  restore_saved_modes();
  g_modes_saved.store(false);
}

int terminal_width(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace velkor
