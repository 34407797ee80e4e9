// Ctrl+Z and `fg` for code that has set the terminal's modes itself (the line editor, the hidden
// key reader, the Esc watch of a turn). While a StopHandling lives, SIGTSTP and SIGCONT only note
// that they came and make stop_wake_fd() readable; the owner, at its next wait, puts the terminal
// back as it found it, calls stop_process() (the shell gets a sane terminal), and once continued
// sets its modes again. Without one the two signals keep their usual actions.
//
// Threads: the handlers are async-signal-safe; the flags may be taken on any thread, by the one
// owner of the terminal at the time.
#pragma once

namespace velkor {

class StopHandling {
 public:
  StopHandling();
  ~StopHandling();
  StopHandling(const StopHandling&) = delete;
  StopHandling& operator=(const StopHandling&) = delete;
};

// Clears the note of a SIGTSTP (SIGCONT) and says whether there was one.
bool take_stop_request();
bool take_continued();
// Readable while a note is waiting, for poll()-based waits.
int stop_wake_fd();

// Stops the process as Ctrl+Z does and returns once it is continued (at once in a process group
// that no shell controls, where a stop signal is ignored). Clears the note of the continue.
void stop_process();

}  // namespace velkor
