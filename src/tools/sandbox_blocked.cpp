#include "tools/sandbox_blocked.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/fs_walk.h"
#include "platform/paths.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace velkor {
namespace {

constexpr std::size_t kLongestLine = 4096;

// How programs word a refused change of a path (strerror texts, Python's errno numbers, git).
const char* const kPathRefusals[] = {"read-only file system",
                                     "permission denied",
                                     "operation not permitted",
                                     "invalid cross-device link",
                                     "insufficient permission",
                                     "[errno 30]",
                                     "[errno 13]",
                                     "[errno 1]",
                                     "[errno 18]"};

// How they word a connection that did not happen.
const char* const kNetRefusals[] = {"connection refused",
                                    "network is unreachable",
                                    "network unreachable",
                                    "no route to host",
                                    "couldn't connect",
                                    "could not connect",
                                    "failed to connect",
                                    "could not resolve",
                                    "couldn't resolve",
                                    "unable to resolve",
                                    "temporary failure in name resolution",
                                    "name or service not known",
                                    "address family not supported",
                                    "[errno 111]",
                                    "[errno 101]",
                                    "[errno -2]",
                                    "[errno -3]"};

// Words that tell a bare "permission denied" came from a connection (Landlock refuses connect
// with EACCES, and Python does not name the address).
const char* const kNetWords[] = {"connect", "socket", "http", "curl", "wget", "urlopen", "ssh"};

template <std::size_t N>
bool has_any(const std::string& lower, const char* const (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [&](const char* w) { return lower.find(w) != std::string::npos; });
}

bool inside_or_at(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  if (dir == "/") return path.starts_with("/");
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

std::string trimmed_word(std::string w) {
  auto trim = [](char ch) {
    return std::string_view(":,;()[]{}'\"`").find(ch) != std::string_view::npos;
  };
  while (!w.empty() && trim(w.back())) w.pop_back();
  std::size_t start = 0;
  while (start < w.size() && trim(w[start])) ++start;
  return w.substr(start);
}

// The path next to the refusal at `at` in `line`: "<path>: Read-only file system" (shells,
// coreutils, git) or "Permission denied: '<path>'" (Python).
std::vector<std::string> paths_beside(std::string_view line, std::size_t at, std::size_t len) {
  static const Regex after("^[^:]*:\\s*(?:'([^']+)'|\"([^\"]+)\"|(\\S+))");
  static const Regex before("(?:'([^']+)'|\"([^\"]+)\"|‘([^’]+)’|`([^`]+)`|(\\S+))[\\s:]*$");
  std::vector<std::string> out;
  auto take = [&](const std::optional<Match>& m) {
    if (!m) return;
    for (std::size_t g = 1; g < m->groups.size(); ++g)
      if (m->has(g)) out.push_back(trimmed_word(m->str(g)));
  };
  take(after.match_at(line, at + len));
  take(before.search(line.substr(0, at)));
  return out;
}

// Texts in a line that may be paths: the one beside the refusal first, then quoted ones, then
// words holding a "/".
std::vector<std::string> path_candidates(std::string_view line, std::size_t at, std::size_t len) {
  std::vector<std::string> out = paths_beside(line, at, len);
  static const Regex quoted("'([^'\\n]+)'|\"([^\"\\n]+)\"|`([^`\\n]+)`|‘([^’\\n]+)’|“([^”\\n]+)”");
  for (const Match& m : quoted.find_all(line)) {
    for (std::size_t g = 1; g < m.groups.size(); ++g)
      if (m.has(g)) out.push_back(m.str(g));
  }
  for (const auto& word : split_ws(std::string(line))) {
    std::string w = trimmed_word(word);
    if (w.find('/') != std::string::npos && w.find("://") == std::string::npos) out.push_back(w);
  }
  // Not paths: an exception's name ("PermissionError: [Errno 13] ..."), a number, a URL.
  static const Regex not_path("^(?:[A-Za-z]+(?:Error|Exception|Warning)|\\d+|.*://.*)$");
  std::erase_if(out, [](const std::string& p) { return p.empty() || not_path.full_match(p); });
  return out;
}

// What the confinement of `run` refuses for a change of `path` (absolute); empty when it allows
// it.
std::string what_is_closed(const std::string& path, const SandboxRun& run,
                           const std::string& workdir) {
  const Confinement& c = run.confinement;
  for (const auto& kept : c.kept_read_only) {
    if (inside_or_at(path, kept)) return "a change inside " + path_basename(kept);
  }
  bool writable = std::any_of(c.writable.begin(), c.writable.end(),
                              [&](const std::string& w) { return inside_or_at(path, w); });
  bool workspace = std::find(c.writable.begin(), c.writable.end(), workdir) != c.writable.end();
  if (!writable) {
    return workspace ? "a change outside the working directory"
                     : "a change while the sandbox is read-only";
  }
  if (run.backend == SandboxBackend::landlock && !c.kept_read_only.empty() &&
      path_dirname(path) == workdir) {
    auto st = lstat_path(path);
    if (!st || st->is_symlink())
      return "a new entry at the top of the working directory, which Landlock cannot allow "
             "while it keeps " +
             path_basename(c.kept_read_only.front()) + " read-only";
  }
  return "";
}

// /proc/self named the command, not this program: its root was "/", its directory the working
// directory.
std::string as_the_command_saw_it(const std::string& path, const std::string& workdir) {
  for (const char* self : {"/proc/self/", "/proc/thread-self/"}) {
    std::string_view p = path;
    if (!p.starts_with(self)) continue;
    p.remove_prefix(std::string_view(self).size());
    if (p == "root" || p.starts_with("root/")) return "/" + std::string(p.substr(4));
    if (p == "cwd" || p.starts_with("cwd/")) return workdir + std::string(p.substr(3));
  }
  return path;
}

std::string address_in(std::string_view text) {
  static const Regex patterns[] = {
      Regex("connect to (\\S+) port (\\d+)", {.caseless = true}),
      Regex("[a-z][a-z0-9+.-]*://(?:[^@/\\s'\"]*@)?([^/\\s'\"?#]+)", {.caseless = true}),
      Regex("\\(\\s*['\"]([^'\"\\s]+)['\"]\\s*,\\s*(\\d+)\\s*\\)"),
      Regex("resolve host: '?([^\\s']+?)'?(?:\\s|$)", {.caseless = true}),
      Regex("\\b((?:\\d{1,3}\\.){3}\\d{1,3}|localhost)(?::(\\d+))?\\b", {.caseless = true}),
  };
  for (const Regex& re : patterns) {
    if (auto m = re.search(text)) {
      std::string address = m->str(1);
      if (m->has(2)) address += ":" + m->str(2);
      return address;
    }
  }
  return "";
}

std::string network_line(std::string_view output, std::string_view command) {
  std::string address = address_in(output);
  if (address.empty()) address = address_in(command);
  return "blocked by the sandbox: network access (" +
         (address.empty() ? std::string("no address named") : address) + ")";
}

}  // namespace

std::string blocked_by_sandbox(std::string_view output, const SandboxRun& run,
                               const std::string& workdir, std::string_view command) {
  if (!run.confined) return "";
  const bool net_closed = !run.confinement.network;
  bool bare_denial = false;
  for (std::string_view line : split_line_views(output)) {
    // A program's refusal is one short line; a long one is data, and scanning it costs.
    if (line.size() > kLongestLine) continue;
    std::string lower = to_lower_ascii(std::string(line));
    if (net_closed && has_any(lower, kNetRefusals)) return network_line(line, command);
    std::size_t at = std::string::npos, len = 0;
    for (const char* refusal : kPathRefusals) {
      std::size_t found = lower.find(refusal);
      if (found < at) {
        at = found;
        len = std::string_view(refusal).size();
      }
    }
    if (at == std::string::npos) continue;
    for (const auto& candidate : path_candidates(line, at, len)) {
      std::string path;
      try {
        path = _resolve(workdir, as_the_command_saw_it(candidate, workdir));
      } catch (const std::exception&) {
        continue;
      }
      std::string what = what_is_closed(path, run, workdir);
      // A refusal this program would meet too is the file's own permissions, not the sandbox.
      if (!what.empty() && writable_by_us(path))
        return "blocked by the sandbox: " + what + " (" + path + ")";
    }
    bare_denial = true;
  }
  std::string all = to_lower_ascii(std::string(output) + "\n" + std::string(command));
  if (net_closed && bare_denial && run.backend == SandboxBackend::landlock &&
      has_any(all, kNetWords))
    return network_line(output, command);
  return "";
}

}  // namespace velkor
