#include "tools/python.h"

#include <cctype>
#include <cstdlib>
#include <exception>

#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tools/sandbox_policy.h"

namespace velkor {
namespace {

struct Confined {
  Sandbox* sandbox = nullptr;
  std::string workdir;  // empty: the run's own directory
  SandboxRun* run = nullptr;
};

ProcessResult run_python_args(std::vector<std::string> args, const std::string& cwd,
                              std::optional<double> timeout_secs,
                              std::size_t max_capture = ProcessOptions{}.max_capture,
                              const Confined& confined = {}) {
  args.insert(args.begin(), python_program());
  ProcessOptions opts;
  opts.cwd = cwd;
  opts.timeout_secs = timeout_secs;
  opts.mode = OutputMode::capture;
  opts.max_capture = max_capture;
  if (!confined.sandbox) return run_process(args, opts);
  return run_sandboxed(confined.sandbox, args, opts,
                       confined.workdir.empty() ? cwd : confined.workdir, confined.run);
}

// Runs a small question for the interpreter; the empty text when it fails in any way.
std::string ask_python(const std::string& code) {
  try {
    ProcessResult r = run_python_args({"-c", code}, current_dir(), 10.0);
    if (r.timed_out || r.status != 0) return "";
    return r.out;
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception&) {
    return "";
  }
}

const char* kStdlibQuestion =
    "import sys\n"
    "names = getattr(sys, 'stdlib_module_names', None)\n"
    "if names is None:\n"
    "    import pkgutil, sysconfig\n"
    "    std = sysconfig.get_paths()['stdlib']\n"
    "    names = set(sys.builtin_module_names) | {m.name for m in pkgutil.iter_modules([std])}\n"
    "print('\\n'.join(sorted(names)))\n";

bool is_module_name(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  char prev = '.';
  for (char ch : name) {
    auto u = static_cast<unsigned char>(ch);
    bool word = u >= 0x80 || std::isalnum(u) || ch == '_';
    if (ch == '.') {
      if (prev == '.') return false;
    } else if (!word || (prev == '.' && std::isdigit(u))) {
      return false;
    }
    prev = ch;
  }
  return true;
}

}  // namespace

std::string python_program() {
  const char* env = std::getenv("VELKOR_PYTHON");
  return env && *env ? env : "python3";
}

ProcessResult python_run_snippet(const std::string& code, const std::string& cwd,
                                 std::optional<double> timeout_secs, std::size_t max_capture,
                                 Sandbox* sandbox, SandboxRun* run) {
  return run_python_args({"-c", code}, cwd, timeout_secs, max_capture, {sandbox, "", run});
}

std::optional<bool> python_probe_module(const std::string& module, const std::string& cwd,
                                        double timeout_secs, Sandbox* sandbox,
                                        const std::string& workdir) {
  // The name goes into program text: anything but a dotted name could run other code.
  if (!is_module_name(module)) return false;
  try {
    ProcessResult r = run_python_args({"-c", "import " + module}, cwd, timeout_secs,
                                      ProcessOptions{}.max_capture, {sandbox, workdir, nullptr});
    if (r.timed_out) return std::nullopt;
    return r.status == 0;
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ProcessResult python_profile(const std::string& script_path, const std::string& cwd,
                             double timeout_secs, Sandbox* sandbox) {
  return run_python_args({"-m", "cProfile", "-s", "cumulative", script_path}, cwd, timeout_secs,
                         ProcessOptions{}.max_capture, {sandbox, "", nullptr});
}

const std::string& python_version() {
  static const std::string version =
      strip(ask_python("import sys; print('%d.%d.%d' % tuple(sys.version_info[:3]))"));
  return version;
}

const std::set<std::string>& python_stdlib_modules() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out;
    for (const auto& line : split_lines(ask_python(kStdlibQuestion))) {
      std::string name = strip(line);
      if (!name.empty()) out.insert(name);
    }
    return out;
  }();
  return names;
}

}  // namespace velkor
