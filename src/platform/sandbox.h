// Confined children: a child that may change only the trees it is given, reaches the network only
// when that is open, and takes nothing it started with it past its own end.
//
// Backends, in the order probe_backends tries them:
//   bubblewrap  the child runs under bwrap in new mount and PID namespaces (and a network namespace
//               with only its own loopback when the network is closed): / read-only, the writable
//               trees bound read-write over it, the kept paths bound read-only again, a fresh /dev
//               and /proc with /proc/sys read-only, every capability dropped (root keeps them under
//               bwrap otherwise), no_new_privs. bwrap dies with the program, and when the command
//               ends the PID namespace takes every process it started with it. Outside terminal
//               use the child gets a session of its own; on the terminal it keeps the terminal and
//               a seccomp filter refuses typing into it.
//   landlock    the child confines itself between fork and exec: it dies with the program, drops
//               every capability (root included), applies a Landlock ruleset (landlock.h) and a
//               seccomp filter (seccomp_filter.h) that refuses typing into the terminal and, with
//               the network closed, the sockets Landlock cannot refuse (all IPv4 and IPv6 sockets
//               below ABI 4). The processes it leaves behind are killed once it has ended
//               (`ConfinedStart::end`).
//   none        nothing here can confine a child.
//
// Every confined child has a temporary directory of its own, writable, named by TMPDIR in its
// environment and removed with everything in it when the child has ended.
//
// Failures: preparing a start raises OsError (a path or call that failed) or SeccompUnavailable;
// the starts themselves fail as process.h and child.h say. Main thread only.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child.h"
#include "platform/fd.h"
#include "platform/fs_ops.h"
#include "platform/landlock.h"
#include "platform/process.h"
#include "platform/process_runner.h"
#include "platform/seccomp_filter.h"

namespace velkor {

enum class SandboxBackend { none, landlock, bubblewrap };

// "bubblewrap", "Landlock", "none".
const char* backend_name(SandboxBackend backend);

// Where to look for the backends. From the environment: VELKOR_BWRAP names the bubblewrap program
// (default "bwrap", searched on PATH), VELKOR_LANDLOCK=off passes Landlock over.
struct BackendProbe {
  std::string bwrap = "bwrap";
  bool landlock = true;
};
BackendProbe backend_probe_from_environment();

struct BackendReport {
  SandboxBackend backend = SandboxBackend::none;
  std::string bwrap_path;  // bubblewrap: the program that runs
  int landlock_abi = 0;    // landlock: the kernel's ABI
  // Why each better backend was passed over, one line each ("bubblewrap: not found on PATH").
  std::vector<std::string> passed_over;
  // "bubblewrap (/usr/bin/bwrap)", "Landlock ABI 11", "none".
  std::string description() const;
};

// Tries bubblewrap (found, and able to make its namespaces: it is run once), then Landlock.
BackendReport probe_backends(const BackendProbe& probe);

// What a child may do, in absolute paths with links resolved.
struct Confinement {
  std::vector<std::string> writable;        // trees the child may change
  std::vector<std::string> kept_read_only;  // inside `writable` trees, kept unchanged
  bool network = false;                     // open: the child reaches every address
  bool terminal = false;                    // the child uses the program's terminal
};

// bwrap's command line for running `argv` in `cwd`: `tmpdir` writable with the trees of `c`;
// `seccomp_fd` >= 0 passes a filter on that descriptor. Pure.
std::vector<std::string> bwrap_argv(const std::string& bwrap, const Confinement& c,
                                    const std::string& tmpdir, const std::string& cwd,
                                    int seccomp_fd, const std::vector<std::string>& argv);

// One child's confinement: made before the start, kept until the child has ended. The start uses
// `argv`, `env` and `pre_exec` in place of its own (`pre_exec` refers to this object, which
// therefore never moves; a hook of the caller's runs after the confinement).
class ConfinedStart {
 public:
  ConfinedStart(const BackendReport& backend, const Confinement& c,
                const std::vector<std::string>& argv,
                const std::optional<std::vector<std::string>>& env, const std::string& cwd,
                PreExecHook callers_hook);
  ~ConfinedStart();
  ConfinedStart(const ConfinedStart&) = delete;
  ConfinedStart& operator=(const ConfinedStart&) = delete;

  std::vector<std::string> argv;
  std::vector<std::string> env;
  PreExecHook pre_exec;
  const std::string& tmpdir() const { return tmp_path_; }

  // After the child has ended: kills and reaps what it left running (Landlock), at most about a
  // second, and removes the temporary directory. Also done by the destructor.
  void end() noexcept;

 private:
  static int confine_child(void* self) noexcept;
  void sweep() noexcept;

  SandboxBackend backend_;
  std::optional<ScratchDir> tmp_;
  std::string tmp_path_;  // tmp_ with links resolved
  std::optional<LandlockRuleset> ruleset_;
  const SeccompProgram* seccomp_ = nullptr;
  Fd seccomp_fd_;  // bubblewrap: the filter it reads
  PreExecHook callers_hook_;
  pid_t parent_ = 0;
  std::vector<pid_t> adopted_before_;  // when this program itself has no_new_privs
  bool ended_ = false;
};

// Runs `argv` confined, as ProcessRunner::run does.
ProcessResult run_confined(ProcessRunner& runner, const BackendReport& backend,
                           const Confinement& c, const std::vector<std::string>& argv,
                           const ProcessOptions& opts);

// Starts a long-lived child confined, as ProcessRunner::start does; the confinement ends with it.
std::unique_ptr<Child> start_confined(ProcessRunner& runner, const BackendReport& backend,
                                      const Confinement& c, const ChildOptions& opts);

}  // namespace velkor
