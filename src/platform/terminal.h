// Terminal facts: whether a descriptor is a terminal and how wide it is.
#pragma once

#include <memory>
#include <string>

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

// Sets the terminal on standard input to hand over every key as it is typed, without echo
// (ICANON and ECHO off, Enter read as CR and Ctrl+J as LF; Ctrl+C and Ctrl+Z still signal). With
// `keep_typed_on_signal` those keys no longer make the terminal discard what was typed and not yet
// read, so that a reader taking keys as they come loses none (on Ctrl+C it discards them itself:
// discard_typed_input). The saved modes come back on destruction, with restore() (before the
// process stops) and when SIGTERM or SIGHUP ends the process; apply() sets the key modes again
// after `fg` (after restore(), the modes the shell left become the ones to restore). Does nothing
// when standard input is no terminal. One KeyModes at a time, used by the one thread that owns the
// terminal then.
class KeyModes {
 public:
  explicit KeyModes(bool keep_typed_on_signal = false);
  ~KeyModes();
  KeyModes(const KeyModes&) = delete;
  KeyModes& operator=(const KeyModes&) = delete;
  void restore();
  void apply();

 private:
  bool keep_typed_;
  bool active_ = false;
};

// Drops what was typed on standard input's terminal and not yet read.
void discard_typed_input();

// What was typed on standard input's terminal and not yet read, taken without waiting; call it
// right after setting modes that read Enter as CR (KeyModes, the line editor's). Keys typed
// before, while the terminal edited lines itself, came in with Enter as a line feed: it is given
// back as the CR that Enter now is, so that a line typed ahead is still sent, not broken.
std::string take_keys_typed_before();

}  // namespace velkor
