// Terminal facts: whether a descriptor is a terminal and how wide it is.
#pragma once

#include <memory>

struct termios;

namespace velkor {

// Columns of the terminal on `fd`, or 0 when it is not a terminal.
int terminal_width(int fd);
bool is_terminal(int fd);

// Saves standard input's terminal modes as they are now and registers a SIGTERM/SIGHUP hook that
// puts them back and turns bracketed paste off (the line editor turns it on while it reads), so
// that a signal at the prompt does not leave the terminal without echo. Call once at start-up;
// does nothing when standard input is no terminal.
void install_terminal_restore();

// Saves standard input's terminal modes and puts them back on destruction, whatever a child
// process that shared the terminal did to them. Does nothing when standard input is no terminal.
class KeepTerminalModes {
 public:
  KeepTerminalModes();
  ~KeepTerminalModes();
  KeepTerminalModes(const KeepTerminalModes&) = delete;
  KeepTerminalModes& operator=(const KeepTerminalModes&) = delete;

 private:
  std::unique_ptr<termios> modes_;  // empty when nothing was saved
};

// Takes the character type (LC_CTYPE) from the environment, so that the line editor measures
// multi-byte characters, such as the prompt's arrow, as the columns the terminal draws. Other
// categories stay "C": numbers and messages do not change with the user's locale.
void use_environment_ctype();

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
