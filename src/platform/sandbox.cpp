#include "platform/sandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/spawn.h"
#include "platform/text.h"

extern char** environ;

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

// The device files a confined command writes as a matter of course: none can be used to change
// anything outside it.
const char* const kWritableDevices[] = {"/dev/null", "/dev/zero", "/dev/full",
                                        "/dev/tty",  "/dev/ptmx", "/dev/pts"};

bool has_no_new_privs(pid_t pid) {
  std::string status;
  try {
    status = read_file_bytes("/proc/" + std::to_string(pid) + "/status");
  } catch (const std::exception&) {
    return false;
  }
  return status.find("\nNoNewPrivs:\t1") != std::string::npos;
}

bool self_has_no_new_privs() { return ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1; }

// In the child: no capability left in any set, so that root is held by the ruleset like anyone.
int drop_capabilities() noexcept {
  for (int cap = 0; cap <= 63; ++cap) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL && errno != EPERM)
      return errno;
  }
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capset, &header, data) != 0) return errno;
  return 0;
}

std::vector<std::string> with_tmpdir(const std::optional<std::vector<std::string>>& env,
                                     const std::string& tmpdir) {
  std::vector<std::string> out;
  if (env) {
    for (const auto& entry : *env)
      if (!entry.starts_with("TMPDIR=")) out.push_back(entry);
  } else {
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).substr(0, 7) != "TMPDIR=") out.emplace_back(*e);
  }
  out.push_back("TMPDIR=" + tmpdir);
  return out;
}

LandlockPolicy landlock_policy(const Confinement& c, const std::string& tmpdir) {
  LandlockPolicy p;
  p.writable = c.writable;
  p.writable.push_back(tmpdir);
  // Shared memory for semaphores and queues (Python's multiprocessing needs it).
  p.writable.push_back("/dev/shm");
  p.kept_read_only = c.kept_read_only;
  p.writable_files.assign(std::begin(kWritableDevices), std::end(kWritableDevices));
  p.deny_tcp = !c.network;
  p.scope_abstract_sockets = !c.network;
  p.scope_signals = true;
  return p;
}

SeccompRules landlock_seccomp(const Confinement& c, int abi) {
  SeccompRules r;
  r.refuse_terminal_injection = true;
  if (!c.network) {
    r.refuse_inet = true;
    r.inet_except_tcp = abi >= 4;
  }
  return r;
}

std::string first_line(const std::string& text) {
  std::string line = strip(text.substr(0, text.find('\n')));
  return line.empty() ? "it failed without saying why" : line;
}

}  // namespace

const char* backend_name(SandboxBackend backend) {
  switch (backend) {
    case SandboxBackend::bubblewrap:
      return "bubblewrap";
    case SandboxBackend::landlock:
      return "Landlock";
    default:
      return "none";
  }
}

BackendProbe backend_probe_from_environment() {
  BackendProbe probe;
  if (const char* bwrap = std::getenv("VELKOR_BWRAP"); bwrap && *bwrap) probe.bwrap = bwrap;
  if (const char* ll = std::getenv("VELKOR_LANDLOCK"); ll && to_lower_ascii(ll) == "off")
    probe.landlock = false;
  return probe;
}

std::string BackendReport::description() const {
  switch (backend) {
    case SandboxBackend::bubblewrap:
      return "bubblewrap (" + bwrap_path + ")";
    case SandboxBackend::landlock:
      return "Landlock ABI " + std::to_string(landlock_abi);
    default:
      return "none";
  }
}

BackendReport probe_backends(const BackendProbe& probe) {
  BackendReport report;
  std::string bwrap = find_program(probe.bwrap);
  if (bwrap.empty()) {
    report.passed_over.push_back("bubblewrap: " + probe.bwrap +
                                 " is not installed (Debian package bubblewrap)");
  } else {
    // The namespaces a confined run needs, made once: some systems forbid them to ordinary users.
    ProcessOptions opts;
    opts.timeout_secs = 10;
    opts.input = "";
    Confinement c;
    try {
      ProcessResult r = run_process(bwrap_argv(bwrap, c, "", "/", -1, {"true"}), opts);
      if (r.status == 0) {
        report.backend = SandboxBackend::bubblewrap;
        report.bwrap_path = bwrap;
        return report;
      }
      report.passed_over.push_back("bubblewrap: " + (r.timed_out
                                                         ? std::string("it did not answer")
                                                         : first_line(bytes_to_text(r.err))));
    } catch (const OsError& e) {
      report.passed_over.push_back(std::string("bubblewrap: ") + e.what());
    }
  }
  if (!probe.landlock) {
    report.passed_over.push_back("Landlock: switched off by VELKOR_LANDLOCK=off");
  } else if (int abi = landlock_abi(); abi > 0) {
    report.backend = SandboxBackend::landlock;
    report.landlock_abi = abi;
  } else {
    report.passed_over.push_back(
        "Landlock: this kernel has none enabled (Linux 5.13 or later, with landlock in the lsm= "
        "boot parameter)");
  }
  return report;
}

std::vector<std::string> bwrap_argv(const std::string& bwrap, const Confinement& c,
                                    const std::string& tmpdir, const std::string& cwd,
                                    int seccomp_fd, const std::vector<std::string>& argv) {
  std::vector<std::string> a = {bwrap, "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"};
  // Writable /proc/sys would let root change the kernel's settings (core_pattern runs a program
  // outside any namespace).
  for (const char* p : {"/proc/sys", "/proc/sysrq-trigger"}) {
    a.insert(a.end(), {"--ro-bind-try", p, p});
  }
  for (const auto& path : c.writable) a.insert(a.end(), {"--bind", path, path});
  if (!tmpdir.empty()) a.insert(a.end(), {"--bind", tmpdir, tmpdir});
  for (const auto& path : c.kept_read_only) a.insert(a.end(), {"--ro-bind", path, path});
  a.insert(a.end(), {"--unshare-pid", "--die-with-parent", "--cap-drop", "ALL"});
  if (!c.network) a.push_back("--unshare-net");
  if (!c.terminal) a.push_back("--new-session");
  if (seccomp_fd >= 0) a.insert(a.end(), {"--seccomp", std::to_string(seccomp_fd)});
  a.insert(a.end(), {"--chdir", cwd.empty() ? current_dir() : cwd, "--"});
  a.insert(a.end(), argv.begin(), argv.end());
  return a;
}

ConfinedStart::ConfinedStart(const BackendReport& backend, const Confinement& c,
                             const std::vector<std::string>& command,
                             const std::optional<std::vector<std::string>>& environment,
                             const std::string& cwd, PreExecHook callers_hook)
    : backend_(backend.backend),
      tmp_(std::in_place),
      callers_hook_(callers_hook),
      parent_(::getpid()) {
  tmp_path_ = _resolve(current_dir(), tmp_->path());
  env = with_tmpdir(environment, tmp_path_);
  if (backend_ == SandboxBackend::bubblewrap) {
    int fd = -1;
    if (c.terminal) {
      seccomp_fd_ = seccomp_program({.refuse_terminal_injection = true}).to_memfd();
      fd = seccomp_fd_.get();
    }
    argv = bwrap_argv(backend.bwrap_path, c, tmp_path_, cwd, fd, command);
  } else if (backend_ == SandboxBackend::landlock) {
    argv = command;
    ruleset_ = LandlockRuleset::build(landlock_policy(c, tmp_path_), backend.landlock_abi);
    seccomp_ = &seccomp_program(landlock_seccomp(c, backend.landlock_abi));
    if (self_has_no_new_privs()) adopted_before_ = unwaited_children();
  } else {
    argv = command;
  }
  pre_exec = {confine_child, this};
}

ConfinedStart::~ConfinedStart() { end(); }

int ConfinedStart::confine_child(void* self_ptr) noexcept {
  auto* self = static_cast<ConfinedStart*>(self_ptr);
  if (self->backend_ == SandboxBackend::bubblewrap && self->seccomp_fd_.valid()) {
    // bwrap reads the filter from this descriptor, so it must stay open across the exec.
    if (::fcntl(self->seccomp_fd_.get(), F_SETFD, 0) != 0) return errno;
  }
  if (self->backend_ == SandboxBackend::landlock) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return errno;
    // The program may have died between the fork and the line above.
    if (::getppid() != self->parent_) return ESRCH;
    if (int err = drop_capabilities()) return err;
    if (int err = self->ruleset_->restrict_self()) return err;
    if (int err = self->seccomp_->load()) return err;
  }
  if (self->callers_hook_.run) return self->callers_hook_.run(self->callers_hook_.context);
  return 0;
}

void ConfinedStart::end() noexcept {
  if (ended_) return;
  ended_ = true;
  sweep();
  tmp_.reset();
}

void ConfinedStart::sweep() noexcept {
  if (backend_ != SandboxBackend::landlock) return;
  try {
    // What the command left behind carries its no_new_privs; what other commands left does not
    // (or, when this program has it too, was here before the command started).
    const bool marked = !self_has_no_new_privs();
    auto until = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < until) {
      std::vector<pid_t> left = unwaited_children();
      std::erase_if(left, [&](pid_t pid) {
        if (marked) return !has_no_new_privs(pid);
        return std::find(adopted_before_.begin(), adopted_before_.end(), pid) !=
               adopted_before_.end();
      });
      if (left.empty()) return;
      for (pid_t pid : left) ::kill(pid, SIGKILL);
      // Their children become this program's as they die, and are looked at in the next pass.
      for (pid_t pid : left) {
        while (Clock::now() < until) {
          int st;
          pid_t got = ::waitpid(pid, &st, WNOHANG);
          if (got == pid || (got < 0 && errno == ECHILD)) break;
          ::usleep(1000);
        }
      }
    }
  } catch (const std::exception&) {
    // Nothing more can be done; the orphan sweep reaps what dies later.
  }
}

namespace {

// A long-lived child and its confinement, which ends once the child has.
class ConfinedChild : public Child {
 public:
  ConfinedChild(std::unique_ptr<ConfinedStart> start, std::unique_ptr<Child> inner)
      : start_(std::move(start)), inner_(std::move(inner)) {}
  ~ConfinedChild() override {
    inner_.reset();
    start_->end();
  }

  pid_t pid() const override { return inner_->pid(); }
  bool write(std::string_view bytes) override { return inner_->write(bytes); }
  void close_input() override { inner_->close_input(); }
  std::optional<ChildLine> take_line(double timeout_secs) override {
    return inner_->take_line(timeout_secs);
  }
  std::optional<ChildLine> take_line_quietly(double timeout_secs) override {
    return inner_->take_line_quietly(timeout_secs);
  }
  bool output_ended() override { return inner_->output_ended(); }
  std::optional<int> wait_exit(double timeout_secs) override {
    return inner_->wait_exit(timeout_secs);
  }
  int end(double grace_secs) override {
    int status = inner_->end(grace_secs);
    start_->end();
    return status;
  }

 private:
  std::unique_ptr<ConfinedStart> start_;
  std::unique_ptr<Child> inner_;
};

}  // namespace

ProcessResult run_confined(ProcessRunner& runner, const BackendReport& backend,
                           const Confinement& c, const std::vector<std::string>& argv,
                           const ProcessOptions& opts) {
  ConfinedStart start(backend, c, argv, opts.env, opts.cwd, opts.pre_exec);
  ProcessOptions confined = opts;
  confined.env = start.env;
  confined.pre_exec = start.pre_exec;
  return runner.run(start.argv, confined);
}

std::unique_ptr<Child> start_confined(ProcessRunner& runner, const BackendReport& backend,
                                      const Confinement& c, const ChildOptions& opts) {
  auto start =
      std::make_unique<ConfinedStart>(backend, c, opts.argv, opts.env, opts.cwd, opts.pre_exec);
  ChildOptions confined = opts;
  confined.argv = start->argv;
  confined.env = start->env;
  confined.pre_exec = start->pre_exec;
  std::unique_ptr<Child> inner = runner.start(confined);
  return std::make_unique<ConfinedChild>(std::move(start), std::move(inner));
}

}  // namespace velkor
