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
// takes the status of a child that a call here or a long-lived child (child.h) is still waiting
// for, but it cannot know about children started elsewhere: the program starts processes only
// through this module and child.h.
//
// Standard input: the program's own, unless `input` is given; then the child reads those bytes
// from a pipe and then its end. They are written as the child takes them, alongside the output
// reads, so a child that never reads holds nothing up: what it leaves unread is dropped when it
// ends (or is killed at the time-out).
//
// A child that cannot be started (missing working directory or program) raises OsError with the
// path concerned: "[Errno 2] No such file or directory: '/missing/dir'"; a failing `pre_exec` hook
// raises its errno with argv[0]. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

enum class OutputMode { capture, merged_lines, terminal };

// Code run in the child between fork and exec, after its standard streams, working directory and
// signal dispositions are in place (to confine it before the program starts). It may make only
// async-signal-safe system calls (no allocation, no locks, no stdio): whatever it needs is made
// before the start and reached through `context`, which must outlive the start (descriptors the
// program holds are still open in it; they close at the exec). It returns 0, or an errno value,
// which makes the start fail with OsError(that errno, argv[0]).
struct PreExecHook {
  int (*run)(void* context) = nullptr;
  void* context = nullptr;
};

struct ProcessOptions {
  std::string cwd;                     // empty: the program's current directory
  std::optional<double> timeout_secs;  // none: wait as long as it takes
  OutputMode mode = OutputMode::capture;
  // merged_lines: called on the main thread for each line (raw bytes, terminator removed). An
  // exception from it kills the child, reaps it and propagates.
  std::function<void(std::string_view line)> on_line;
  // Bytes kept per captured stream; the rest is read and dropped, and `*_truncated` is set.
  std::size_t max_capture = std::size_t{64} << 20;
  // Bytes for the child's standard input, which is closed after them; none: the program's own.
  std::optional<std::string> input;
  // The child's whole environment, each entry "NAME=value"; none: the program's environment.
  std::optional<std::vector<std::string>> env;
  PreExecHook pre_exec;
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

// The program's environment with `changes` laid over it (a value sets the variable, nullopt removes
// it): the program's entries in their order, then the added ones. For a child's `env`.
std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes);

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
