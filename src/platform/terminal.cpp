#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <string>

#include "platform/fd.h"
#include "platform/interrupt.h"

namespace velkor {
namespace {

termios g_saved_modes{};
std::atomic<bool> g_modes_saved{false};

// Async-signal-safe: tcsetattr is on the POSIX list.
void restore_saved_modes() {
  if (g_modes_saved.load()) ::tcsetattr(0, TCSANOW, &g_saved_modes);
}

termios g_startup_modes{};
bool g_startup_saved = false;
bool g_stdout_terminal = false;

// Async-signal-safe: tcsetattr and write only.
void restore_startup_terminal() {
  if (g_startup_saved) ::tcsetattr(0, TCSANOW, &g_startup_modes);
  // Standard output is checked on its own, so paste mode is turned off even when input is
  // redirected.
  if (g_stdout_terminal) {
    static const char kPasteOff[] = "\x1b[?2004l";
    [[maybe_unused]] auto r = ::write(1, kPasteOff, sizeof kPasteOff - 1);
  }
}

}  // namespace

void install_terminal_restore() {
  static bool done = false;
  if (done) return;
  done = true;
  g_stdout_terminal = is_terminal(1);
  g_startup_saved = is_terminal(0) && ::tcgetattr(0, &g_startup_modes) == 0;
  if (g_startup_saved || g_stdout_terminal) add_terminate_hook(restore_startup_terminal);
}

KeepTerminalModes::KeepTerminalModes() {
  termios modes{};
  if (!is_terminal(0) || ::tcgetattr(0, &modes) != 0) return;
  modes_ = std::make_unique<termios>(modes);
}

KeepTerminalModes::~KeepTerminalModes() {
  if (modes_) ::tcsetattr(0, TCSANOW, modes_.get());
}

KeyModes::KeyModes(bool keep_typed_on_signal) : keep_typed_(keep_typed_on_signal) { apply(); }

KeyModes::~KeyModes() { restore(); }

void KeyModes::apply() {
  if (!is_terminal(0)) return;
  if (!active_) {
    termios current{};
    if (::tcgetattr(0, &current) != 0) return;
    g_saved_modes = current;
    g_modes_saved.store(true);
    add_terminate_hook(restore_saved_modes);
  }
  // Set again from the saved modes: after a stop from outside the shell may have changed them.
  termios modes = g_saved_modes;
  modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHOE | ECHOK | ECHONL));
  // Enter stays a carriage return and Ctrl+J a line feed, as the line editor reads them.
  modes.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR));
  if (keep_typed_) modes.c_lflag |= NOFLSH;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  ::tcsetattr(0, TCSANOW, &modes);
  active_ = true;
}

void KeyModes::restore() {
  if (!active_) return;
  restore_saved_modes();
  g_modes_saved.store(false);
  active_ = false;
}

void discard_typed_input() {
  if (is_terminal(0)) ::tcflush(0, TCIFLUSH);
}

std::string take_keys_typed_before() {
  std::string keys;
  char buf[4096];
  for (ssize_t n; (n = read_waiting_input(0, buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) keys += buf[i] == '\n' ? '\r' : buf[i];
  }
  return keys;
}

int terminal_width(int fd) {
  winsize ws{};
  // A terminal may report zero columns when its size is unknown; that gives 0 too.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

void use_environment_ctype() { std::setlocale(LC_CTYPE, ""); }

}  // namespace velkor
