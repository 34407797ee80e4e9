// The processes of hooks: each hook's command runs under /bin/sh in the working directory with
// the event's input on its standard input, and all the hooks of one event run at the same time.
//
// Every process is started through one HookStarter (by default the system's long-lived children,
// platform/child.h), the one place where a sandbox can wrap what a hook may do. A process leads a
// process group of its own. Its input is queued at once and its input closed, so a hook that
// never reads holds nothing up. Standard output is kept up to kMaxHookOutput bytes: a hook that
// writes more has failed, `out_over` is set and it is ended at once. Standard error is kept up to
// kMaxHookError bytes, the rest dropped.
//
// A hook is done when it has exited and its output has ended, or 100 ms after it exited while
// something it started still holds the output open; its process group is then killed, so a
// helper it left in the group does not outlive it (one that made a session of its own escapes,
// and is reaped as an orphan later). At its time-out a hook's group gets SIGTERM and, 0.1 s
// later, SIGKILL.
//
// Ctrl+C while waiting kills every hook still running (SIGKILL) and raises Interrupted.
// Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child.h"

namespace velkor {

inline constexpr std::size_t kMaxHookOutput = std::size_t{1} << 20;
inline constexpr std::size_t kMaxHookError = std::size_t{64} << 10;

using HookStarter = std::function<std::unique_ptr<Child>(const ChildOptions&)>;

// Starts children as the program does everywhere else (system_process_runner()).
HookStarter system_hook_starter();

struct HookJob {
  std::string command;
  double timeout_secs = 60;
};

// Where and how the processes start.
struct HookSpawn {
  std::string cwd;
  std::vector<std::string> env;  // each "NAME=value": the whole environment
  HookStarter start;             // empty: system_hook_starter()
};

// What one hook's process did.
struct HookProcessResult {
  std::optional<int> status;  // exit code, or the negated signal; none when it did not finish
  bool timed_out = false;
  std::string start_error;  // it could not be started
  std::string out;          // raw bytes, lines joined by LF (a CR before each LF dropped)
  std::string err;
  bool out_over = false;
  double seconds = 0;
};

// Runs the jobs at the same time; results in the order of `jobs`.
std::vector<HookProcessResult> run_hook_processes(const std::vector<HookJob>& jobs,
                                                  std::string_view input, const HookSpawn& spawn);

}  // namespace velkor
