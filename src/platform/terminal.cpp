#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace velkor {

int terminal_width(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace velkor
