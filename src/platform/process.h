// Child processes: a shell line or an argument vector, run in a working directory with a
// time-out, with its output captured, streamed line by line, or left on the terminal.
//
// Output modes:
//   capture       standard output and standard error captured separately. The child gets its own
//                 process group, so a time-out or Ctrl+C kills the command and everything it
//                 started; it keeps the program's standard input but cannot stop the program by
//                 reading the terminal from the background (such a read fails instead).
//   merged_lines  standard output and standard error merged into one pipe and handed to
//                 `on_line` one line at a time as they arrive (a line ends at LF, CR LF or CR; the
//                 terminator is removed). The child stays in the terminal's foreground group so it
//                 can read the keyboard, and Ctrl+C reaches it directly.
//   terminal      the child inherits the terminal (standard input, output and error); nothing is
//                 captured. Same process group as `merged_lines`.
//
// Waiting polls the Ctrl+C self-pipe (platform/interrupt.h): on an interrupt the child (its group
// in capture mode) is killed with SIGKILL and reaped, then `Interrupted` is raised. On a time-out
// the same kill happens and the result says `timed_out`; the call returns within about a second
// of the time-out even when a process that escaped the group still holds the output pipes.
// When the child itself exits while a background job it started ("server & echo started") keeps
// the output pipes open, the output is read until it has been quiet for 150 ms (at most a second),
// then the call returns the child's status and the output so far; the job is left running (it
// loses its output: writing there then fails with EPIPE).
//
// Children are always reaped. The process registers itself as a subreaper, so grandchildren that
// outlive their parent (background jobs, daemons that detached with setsid) become its children;
// `reap_orphans` reaps the ended ones, and runs before, during and after every command. It never
// takes the status of a child that a call here is still waiting for, but it cannot know about
// children started elsewhere: the program starts processes only through this module.
//
// A child that cannot be started (missing working directory or program) raises OsError with the
// path concerned: "[Errno 2] No such file or directory: '/missing/dir'". Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

enum class OutputMode { capture, merged_lines, terminal };

struct ProcessOptions {
  std::string cwd;                     // empty: the program's current directory
  std::optional<double> timeout_secs;  // none: wait as long as it takes
  OutputMode mode = OutputMode::capture;
  // merged_lines: called on the main thread for each line (raw bytes, terminator removed). An
  // exception from it kills the child, reaps it and propagates.
  std::function<void(std::string_view line)> on_line;
  // Bytes kept per captured stream; the rest is read and dropped, and `*_truncated` is set.
  std::size_t max_capture = std::size_t{64} << 20;
};

struct ProcessResult {
  int status = 0;  // exit code, or the negated signal number when a signal ended the child
  bool timed_out = false;
  std::string out;  // capture: standard output (raw bytes); merged_lines: empty
  std::string err;  // capture: standard error (raw bytes)
  bool out_truncated = false;
  bool err_truncated = false;
};

// Runs argv[0] (searched on PATH when it has no "/") with the arguments argv[1..].
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& opts);

// The system shell, "/bin/sh -c <line>".
std::vector<std::string> shell_argv(const std::string& line);
ProcessResult run_shell_captured(const std::string& line, const ProcessOptions& opts);
// A shell line with the terminal handed over, in `cwd`, without time-out.
ProcessResult run_shell_on_terminal(const std::string& line, const std::string& cwd);

// Reaps every ended child that no call here is waiting for (orphans adopted as their subreaper);
// never blocks. Called by the runs themselves and by the main loop between commands.
void reap_orphans();

// The full path of `program` found on PATH (or `program` itself when it holds a "/"); empty when
// there is none.
std::string find_program(const std::string& program);

// Process output as text: strict UTF-8, then CR LF and lone CR read as LF. Raises
// OutputDecodeError naming the first bad byte when the bytes are not UTF-8.
struct OutputDecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
std::string decode_output(std::string_view bytes);

}  // namespace velkor
