#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <set>
#include <vector>

namespace velkor {
namespace {

std::string parent_of(const std::string& abs) {
  auto slash = abs.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : abs.substr(0, slash);
}

std::string read_link(const std::string& path, bool& is_link, bool* missing = nullptr) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  is_link = n >= 0;
  if (missing) *missing = n < 0 && (errno == ENOENT || errno == ENOTDIR);
  if (n < 0) return "";
  return std::string(buf, static_cast<std::size_t>(n));
}

// Resolves `rest` (relative components) starting from the absolute, already resolved `base`,
// in the manner of a non-strict realpath. `seen` maps links under resolution to detect cycles.
std::string resolve_from(std::string base, const std::string& rest, std::set<std::string>& seen,
                         bool keep_last_link, int depth) {
  std::vector<std::string> parts;
  for (std::string_view part : path_components(rest)) parts.emplace_back(part);
  // Below a name that does not exist nothing does, up to the next "..": no need to ask.
  bool missing = false;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string& name = parts[k];
    if (name == ".") continue;
    if (name == "..") {
      base = parent_of(base);
      missing = false;
      continue;
    }
    std::string next = base == "/" ? "/" + name : base + "/" + name;
    bool last = k + 1 == parts.size();
    if ((keep_last_link && last) || missing) {
      base = next;
      continue;
    }
    bool is_link = false;
    std::string target = read_link(next, is_link, &missing);
    if (!is_link || depth > 40) {
      base = next;
      continue;
    }
    if (seen.count(next)) {
      // A cycle: keep the remaining path as it stands, unresolved.
      base = next;
      for (std::size_t r = k + 1; r < parts.size(); ++r) base += "/" + parts[r];
      return base;
    }
    seen.insert(next);
    std::string start = target.starts_with('/') ? "/" : base;
    base = resolve_from(start, target, seen, false, depth + 1);
    seen.erase(next);
  }
  return base;
}

std::string resolve_impl(const std::string& workdir, const std::string& path, bool keep_link) {
  std::string joined;
  if (!path.empty() && path[0] == '/') {
    joined = path;
  } else {
    std::string wd = workdir.empty() ? current_dir() : workdir;
    if (wd[0] != '/') wd = path_join(current_dir(), wd);
    joined = path.empty() ? wd : path_join(wd, path);
  }
  std::set<std::string> seen;
  // "//x" is the same as "/x" here; realpath-style resolution starts from the root.
  return resolve_from("/", joined, seen, keep_link, 0);
}

}  // namespace

std::string _resolve(const std::string& workdir, const std::string& path) {
  return resolve_impl(workdir, path, false);
}

std::string _resolve_keep_link(const std::string& workdir, const std::string& path) {
  return resolve_impl(workdir, path, true);
}

std::string resolve_in_resolved(const std::string& resolved_dir, const std::string& path) {
  if (path.starts_with('/') || resolved_dir.empty() || resolved_dir[0] != '/')
    return _resolve(resolved_dir, path);
  std::set<std::string> seen;
  return resolve_from(resolved_dir, path, seen, false, 0);
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

std::string path_join(const std::string& base, const std::string& name) {
  if (name.starts_with('/')) return name;
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

std::string path_basename(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string path_dirname(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string current_dir() {
  std::string buf(PATH_MAX, '\0');
  if (!::getcwd(buf.data(), buf.size())) return "/";
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

}  // namespace velkor
