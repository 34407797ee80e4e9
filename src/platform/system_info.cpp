#include "platform/system_info.h"

#include <signal.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"

extern char** environ;

namespace velkor {

OsFacts os_facts() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return {u.sysname, u.release, u.machine, u.nodename};
}

std::optional<long> cpu_count() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) return std::nullopt;
  return n;
}

DiskUsage disk_usage(const std::string& path) {
  struct statvfs s {};
  int rc;
  // A call interrupted by a signal is retried; any other error leaves the loop and is thrown.
  do rc = ::statvfs(path.c_str(), &s);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) throw OsError(errno, path);
  DiskUsage d;
  // Block counts are in f_frsize units, with f_bsize as the fallback when that is zero. With 100
  // blocks, 30 free and 25 available, used is 70 and free is 25, so they need not add up to total.
  std::uint64_t frag = s.f_frsize ? s.f_frsize : s.f_bsize;
  d.total = static_cast<std::uint64_t>(s.f_blocks) * frag;
  d.used = static_cast<std::uint64_t>(s.f_blocks - s.f_bfree) * frag;
  d.free = static_cast<std::uint64_t>(s.f_bavail) * frag;
  return d;
}

std::vector<std::pair<std::string, std::string>> environment_variables() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    // Only the first "=" splits, so A=b=c gives A and b=c.
    auto eq = entry.find('=');
    if (eq == std::string::npos) {
      out.emplace_back(entry, "");
    } else {
      out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
  }
  return out;
}

long process_id() { return static_cast<long>(::getpid()); }

bool process_running(long pid) {
  if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string process_start_time(long pid) {
  if (pid <= 0) return "";
  std::string stat;
  try {
    stat = read_file_bytes("/proc/" + std::to_string(pid) + "/stat", {.max_bytes = 65536});
  } catch (const std::exception&) {
    return "";
  }
  // The command name in parentheses may hold blanks and ")"; the fields after its last ")" are
  // plain: state is the 3rd field of the line, the start time the 22nd.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::size_t pos = close + 1;
  for (int field = 3; field <= 22; ++field) {
    pos = stat.find_first_not_of(' ', pos);
    if (pos == std::string::npos) return "";
    const std::size_t end = std::min(stat.find(' ', pos), stat.size());
    if (field == 22) return stat.substr(pos, end - pos);
    pos = end;
  }
  return "";
}

}  // namespace velkor
