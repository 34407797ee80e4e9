#include "tools/sandbox_policy.h"

#include "platform/files.h"
#include "platform/fs_walk.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

// The directories of the working directory that commands never change: the repository (a commit
// goes through the user, outside the sandbox) and the program's own project files.
const char* const kKeptDirs[] = {".git", ".velkor"};

ProcessRunner& sandbox_runner(Sandbox* sandbox) {
  return sandbox ? sandbox->runner() : system_process_runner();
}

}  // namespace

const char* sandbox_mode_name(SandboxMode mode) {
  switch (mode) {
    case SandboxMode::workspace:
      return "workspace";
    case SandboxMode::read_only:
      return "read-only";
    default:
      return "off";
  }
}

std::optional<SandboxMode> parse_sandbox_mode(std::string_view name) {
  std::string n = to_lower_ascii(strip(std::string(name)));
  for (SandboxMode m : {SandboxMode::off, SandboxMode::workspace, SandboxMode::read_only})
    if (n == sandbox_mode_name(m)) return m;
  return std::nullopt;
}

Confinement confinement_for(const SandboxSettings& s, const std::string& workdir, bool terminal) {
  Confinement c;
  c.network = s.network;
  c.terminal = terminal;
  if (s.mode != SandboxMode::workspace) return c;
  c.writable.push_back(workdir);
  for (const char* name : kKeptDirs) {
    std::string path = path_join(workdir, name);
    auto st = lstat_path(path);
    if (!st) continue;
    // Behind a link the target is what git or the program uses; outside the working directory it
    // is read-only anyway.
    if (st->is_symlink()) path = _resolve(workdir, name);
    bool inside = path.size() > workdir.size() && path.starts_with(workdir) &&
                  (workdir == "/" || path[workdir.size()] == '/');
    if (inside && path_exists(path)) c.kept_read_only.push_back(path);
  }
  return c;
}

Sandbox::Sandbox(SandboxSettings s, BackendProbe probe, ProcessRunner* runner)
    : settings(s), probe_(std::move(probe)), runner_(runner ? runner : &system_process_runner()) {}

const BackendReport& Sandbox::backend() {
  if (!report_) report_ = probe_backends(probe_);
  return *report_;
}

bool Sandbox::unavailable() { return on() && backend().backend == SandboxBackend::none; }

std::string Sandbox::unavailable_reason() {
  std::string why;
  for (const auto& line : backend().passed_over) why += (why.empty() ? "" : "; ") + line;
  return why;
}

std::optional<std::string> Sandbox::take_unavailable_warning() {
  if (warned_ || !unavailable()) return std::nullopt;
  warned_ = true;
  std::string then = settings.required
                         ? "commands are refused while sandbox_required=true"
                         : "commands run unconfined, and the model's only after asking";
  return "No sandbox can confine commands here (" + unavailable_reason() +
         "). Install bubblewrap (apt install bubblewrap), or use a kernel with Landlock; until "
         "then " +
         then + ".";
}

ProcessResult run_sandboxed(Sandbox* sandbox, const std::vector<std::string>& argv,
                            const ProcessOptions& opts, const std::string& workdir, SandboxRun* run,
                            bool outside) {
  if (run) *run = SandboxRun{};
  if (!sandbox || !sandbox->on() || outside) return sandbox_runner(sandbox).run(argv, opts);
  if (sandbox->unavailable()) {
    if (auto warning = sandbox->take_unavailable_warning())
      p(c(bYLW, "  ⚠  " + visible_controls(*warning)));
    if (sandbox->settings.required)
      throw SandboxRefused("Refused: sandbox_required=true and no sandbox works here (" +
                           sandbox->unavailable_reason() + ")");
    return sandbox->runner().run(argv, opts);
  }
  const BackendReport& backend = sandbox->backend();
  Confinement c = confinement_for(sandbox->settings, workdir, opts.mode != OutputMode::capture);
  ConfinedStart start(backend, c, argv, opts.env, opts.cwd, opts.pre_exec);
  if (run) {
    run->confined = true;
    run->backend = backend.backend;
    run->confinement = c;
    run->confinement.writable.push_back(start.tmpdir());
  }
  ProcessOptions confined = opts;
  confined.env = start.env;
  confined.pre_exec = start.pre_exec;
  return sandbox->runner().run(start.argv, confined);
}

std::unique_ptr<Child> start_sandboxed(Sandbox* sandbox, const ChildOptions& opts,
                                       const std::string& workdir) {
  if (!sandbox || !sandbox->on()) return sandbox_runner(sandbox).start(opts);
  if (sandbox->unavailable()) {
    if (auto warning = sandbox->take_unavailable_warning())
      p(c(bYLW, "  ⚠  " + visible_controls(*warning)));
    if (sandbox->settings.required)
      throw SandboxRefused("Refused: sandbox_required=true and no sandbox works here (" +
                           sandbox->unavailable_reason() + ")");
    return sandbox->runner().start(opts);
  }
  return start_confined(sandbox->runner(), sandbox->backend(),
                        confinement_for(sandbox->settings, workdir, false), opts);
}

}  // namespace velkor
