// Long-lived children: a process started with pipes to its standard streams that runs as long as
// its owner wants, for a server spoken to over its standard input and output for a whole session,
// or a helper that is handed a request and read.
//
// Start: argv[0] is searched on the program's PATH (not on a given `env`'s); the environment is
// exactly `env` when given, else the program's (see environment_with in process.h); the working
// directory is `cwd`. Standard input is a pipe; standard output a pipe read as lines; standard
// error a pipe read as lines too, a descriptor the caller gives (a log file; the child gets a
// copy, the caller keeps its own) or /dev/null. The child leads a process group of its own and
// has no descriptor open but 0, 1 and 2. `pre_exec` runs in it just before exec (process.h).
//
// Threads: each real child has one I/O thread, started and joined by the object, with every
// signal blocked (they go to the program's other threads). It writes the queued input with
// non-blocking writes as the child takes it, reads the output into one queue of lines, and reaps
// the child when it ends. The calling side talks to it through one mutex-guarded state and a
// wake-up descriptor; one thread at a time may take lines or wait, while `write` and
// `close_input` may also be called from another thread (a reader thread of the owner's taking
// lines while other threads send requests).
//
// Input: `write` queues the bytes and returns at once, so a child that never reads never holds
// up its owner; it returns false when they will not be delivered (input closed, the child gone or
// its input closed, or more than `max_input_queued` bytes would wait).
//
// Lines (platform/line_splitter.h): a line ends at LF; the LF and a CR before it are removed. A
// line longer than `max_line` is handed on at that length with `cut` set and the rest of it
// dropped. Lines from both pipes share the queue in the order they were read. When `max_queued`
// bytes of lines wait untaken, reading stops until some are taken (the child then blocks on its
// writes: nothing is lost, memory stays bounded); while the child is being ended, lines past that
// are dropped. Output that ends (the child closed it, or exited) does not end the child, and a
// child that ends while something it started holds the output open is seen to end all the same.
//
// Ending: `end(grace)` closes the input once what is queued has been written, waits `grace`
// seconds for the child to exit, sends SIGTERM to its group, waits `grace` again, then sends
// SIGKILL; once the child is gone, whatever is left of its group is killed too. Lines read before
// remain to be taken. The destructor does the same with `end_grace`. A child that never dies
// (stuck in the kernel) is given up a second after SIGKILL and left to the orphan sweep.
//
// Ctrl+C: `take_line` and `wait_exit` raise Interrupted and leave the child running: its owner
// decides. `end` never raises it: it skips to SIGKILL and leaves the interrupt pending for the
// caller's next check. SIGTERM or SIGHUP to the program kills every child still running.
//
// Failures: a child that cannot be started raises OsError as run_process does.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace velkor {

enum class ChildStream { out, err };
enum class StderrTo { pipe, fd, discard };

struct ChildOptions {
  std::vector<std::string> argv;
  std::optional<std::vector<std::string>> env;  // each "NAME=value"; none: the program's own
  std::string cwd;                              // empty: the program's current directory
  StderrTo stderr_to = StderrTo::pipe;
  int stderr_fd = -1;  // with StderrTo::fd
  std::size_t max_line = std::size_t{1} << 20;
  std::size_t max_queued = std::size_t{16} << 20;
  std::size_t max_input_queued = std::size_t{16} << 20;
  double end_grace = 2;  // seconds, for the destructor's end
  PreExecHook pre_exec;
};

struct ChildLine {
  std::string text;  // raw bytes, terminator removed
  ChildStream stream = ChildStream::out;
  bool cut = false;  // the line was longer than max_line: this is its beginning
};

class Child {
 public:
  virtual ~Child() = default;

  virtual pid_t pid() const = 0;
  // Queues bytes for the child's standard input; false when they will not be delivered.
  virtual bool write(std::string_view bytes) = 0;
  // The child reads its end of input once what is queued has been written.
  virtual void close_input() = 0;
  // The next line, waiting up to `timeout_secs` (0: only what is there); nullopt when none came
  // in that time or none will come (all output has ended and been taken).
  virtual std::optional<ChildLine> take_line(double timeout_secs) = 0;
  // As take_line, for a thread of the owner's that reads the child in the background: Ctrl+C
  // neither ends the wait nor is taken, so it reaches the main thread's waits.
  virtual std::optional<ChildLine> take_line_quietly(double timeout_secs) = 0;
  // All output has ended and every line has been taken.
  virtual bool output_ended() = 0;
  // The child's status (exit code, or the negated signal number), waiting up to `timeout_secs`
  // (0: a look); nullopt while it runs.
  virtual std::optional<int> wait_exit(double timeout_secs) = 0;
  // Ends the child in order (above) and returns its status; later calls return it again.
  virtual int end(double grace_secs) = 0;
};

std::unique_ptr<Child> start_child(const ChildOptions& opts);

}  // namespace velkor
