// Terminal facts: whether a descriptor is a terminal and how wide it is.
#pragma once

namespace velkor {

// Columns of the terminal on `fd`, or 0 when it is not a terminal.
int terminal_width(int fd);
bool is_terminal(int fd);

// Turns off the echo of typed characters on standard input's terminal for its lifetime (line
// editing and Ctrl+C keep working). The saved modes come back on destruction and also when
// SIGTERM or SIGHUP ends the process meanwhile. Does nothing when standard input is no terminal.
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
};

}  // namespace velkor
