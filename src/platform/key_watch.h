// The Esc key during a turn, and the keys typed ahead meanwhile.
//
// While an EscInterrupts lives and standard input is a terminal, one thread reads the keys as they
// are typed (the terminal in KeyModes, so nothing typed is echoed into the reply): a lone Esc
// raises the same interrupt as Ctrl+C (platform/interrupt.h). Every other key is kept, in order,
// for the next line read (take_type_ahead), so typing ahead still works; an escape sequence (an
// arrow key, Alt with a key) is kept whole, and with `paste_markers` the terminal marks a paste so
// that it stays one piece at the next prompt. Ctrl+C and Ctrl+Z keep working: on Ctrl+Z the
// terminal is put back before the process stops, and the watch goes on after `fg`.
//
// A KeyWatchPause hands the terminal back for its lifetime (a question asked during the turn, a
// program run on the terminal): the thread ends and the modes are restored; the watch starts
// again afterwards. Both are made on the main thread; at most one watch exists at a time.
#pragma once

#include <memory>
#include <string>

namespace velkor {

class EscInterrupts {
 public:
  explicit EscInterrupts(bool paste_markers = false);
  ~EscInterrupts();
  EscInterrupts(const EscInterrupts&) = delete;
  EscInterrupts& operator=(const EscInterrupts&) = delete;

  struct Watch;

 private:
  std::unique_ptr<Watch> watch_;
};

class KeyWatchPause {
 public:
  KeyWatchPause();
  ~KeyWatchPause();
  KeyWatchPause(const KeyWatchPause&) = delete;
  KeyWatchPause& operator=(const KeyWatchPause&) = delete;
};

// The keys kept since the last call, oldest first.
std::string take_type_ahead();

// How long after an Esc the rest of an escape sequence may arrive: a key that sends one (an arrow,
// Alt with a key) sends it in one write, so nothing after this long means the Esc key itself.
inline constexpr int LONE_ESC_MS = 50;

}  // namespace velkor
