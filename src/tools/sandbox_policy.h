// The sandbox of a working session: how the shell commands and Python programs that the model and
// the user run (run_command, run_python, "!", /run, /py, /watch, /profile, /deps, hooks) are
// confined. The editor of /edit and tool servers are not: they are the user's own programs.
//
// Modes:
//   off        nothing is confined (the default)
//   workspace  the working directory and the run's own temporary directory (TMPDIR) are writable,
//              everything else is read-only, and so are .git and .velkor in the working directory;
//              the network is closed unless the settings open it
//   read-only  only the run's temporary directory is writable
//
// The backend (platform/sandbox.h) is chosen at the first confined run and kept for the session.
// When none works, the first run that needs one shows a warning naming why and how to get one;
// runs then go ahead unconfined, except when the sandbox is required: then they are refused
// (SandboxRefused). The model's questions about such runs are asked by the agent's checks before
// a tool runs. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child.h"
#include "platform/process.h"
#include "platform/process_runner.h"
#include "platform/sandbox.h"

namespace velkor {

enum class SandboxMode { off, workspace, read_only };

// "off", "workspace", "read-only".
const char* sandbox_mode_name(SandboxMode mode);
// The mode a name gives (case and surrounding blanks ignored); nothing for an unknown name.
std::optional<SandboxMode> parse_sandbox_mode(std::string_view name);

struct SandboxSettings {
  SandboxMode mode = SandboxMode::off;
  bool network = false;   // sandbox_network=on: confined runs reach the network
  bool required = false;  // sandbox_required=true: no run goes unconfined for want of a backend
};

// What a run in `workdir` (absolute, links resolved) may do under `s`. `terminal`: the run uses
// the program's terminal.
Confinement confinement_for(const SandboxSettings& s, const std::string& workdir, bool terminal);

struct SandboxRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How one run went: whether it was confined, and if so what it could write.
struct SandboxRun {
  bool confined = false;
  SandboxBackend backend = SandboxBackend::none;
  Confinement confinement;  // with the run's temporary directory among the writable trees
};

class Sandbox {
 public:
  explicit Sandbox(SandboxSettings settings = {},
                   BackendProbe probe = backend_probe_from_environment(),
                   ProcessRunner* runner = nullptr);

  SandboxSettings settings;

  bool on() const { return settings.mode != SandboxMode::off; }
  // The backend, probed at the first call and kept.
  const BackendReport& backend();
  bool backend_probed() const { return report_.has_value(); }
  // On, and no backend works here.
  bool unavailable();
  // Why no backend works and how to get one, one line each.
  std::string unavailable_reason();
  // The warning about running unconfined, the first time it is asked for; nothing afterwards.
  std::optional<std::string> take_unavailable_warning();

  ProcessRunner& runner() { return *runner_; }

 private:
  BackendProbe probe_;
  ProcessRunner* runner_;
  std::optional<BackendReport> report_;
  bool warned_ = false;
};

// Runs `argv` in `workdir` as `sandbox` says (nullptr or off: as it is; `outside`: the user let
// this run go outside the sandbox). Without a working backend it runs unconfined after printing
// the warning once, or raises SandboxRefused when the sandbox is required. `run`, when given,
// says how it went.
ProcessResult run_sandboxed(Sandbox* sandbox, const std::vector<std::string>& argv,
                            const ProcessOptions& opts, const std::string& workdir,
                            SandboxRun* run = nullptr, bool outside = false);

// Starts a long-lived child (a hook) the same way; its confinement lasts as long as it does.
std::unique_ptr<Child> start_sandboxed(Sandbox* sandbox, const ChildOptions& opts,
                                       const std::string& workdir);

}  // namespace velkor
