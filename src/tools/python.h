// The external Python interpreter that run_python, /py, /python, /deps, /profile and /sysinfo use.
//
// The interpreter is the program named by the environment variable VELKOR_PYTHON, or else the
// first "python3" on the search path. It is always started with an argument vector (never through
// a shell), in the directory the caller names, with output captured and a time-out (see
// platform/process.h for the time-out, Ctrl+C and start-up failures, which raise OsError).
// Its version and its standard-library module names are asked once and kept for the process.
// The runs of user code (snippets, probes, profiles) go through the session's sandbox when one
// is given (tools/sandbox_policy.h), confined to the working directory `workdir` (`cwd` when
// empty); the questions about the interpreter itself do not. Main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "platform/process.h"

namespace velkor {

class Sandbox;
struct SandboxRun;

// The program that is started: VELKOR_PYTHON when set and not empty, otherwise "python3".
std::string python_program();

// python -c <code>: standard output and standard error captured separately, each cut to
// `max_capture` bytes (the `*_truncated` flags tell).
ProcessResult python_run_snippet(const std::string& code, const std::string& cwd,
                                 std::optional<double> timeout_secs, std::size_t max_capture,
                                 Sandbox* sandbox = nullptr, SandboxRun* run = nullptr);

// python -c "import <module>": true when it exits with 0, false otherwise, nothing when the
// interpreter could not be started or did not answer within the time-out.
std::optional<bool> python_probe_module(const std::string& module, const std::string& cwd,
                                        double timeout_secs = 2, Sandbox* sandbox = nullptr,
                                        const std::string& workdir = "");

// python -m cProfile -s cumulative <script>: the script's output then the profiler's report on
// standard output.
ProcessResult python_profile(const std::string& script_path, const std::string& cwd,
                             double timeout_secs = 60, Sandbox* sandbox = nullptr);

// "3.12.4", or the empty text when the interpreter cannot tell.
const std::string& python_version();

// Top-level module names of the interpreter's standard library; empty when it cannot be had.
const std::set<std::string>& python_stdlib_modules();

}  // namespace velkor
