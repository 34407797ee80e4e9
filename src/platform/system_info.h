// Facts about the machine and the process environment, for the commands that show them: the
// operating system's name and release, the machine type, the host name, the number of logical
// processors, the disk usage of a file system and the environment variables. Each call asks the
// system afresh; nothing is cached. Main thread only (the environment may change between calls).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

struct OsFacts {
  std::string name;      // "Linux"
  std::string release;   // the kernel release
  std::string machine;   // "x86_64"
  std::string hostname;  // the network node name
};

// What uname reports; fields the system cannot tell are empty.
OsFacts os_facts();

// Logical processors online; nullopt when the system cannot tell.
std::optional<long> cpu_count();

struct DiskUsage {
  std::uint64_t total = 0;  // bytes of the file system
  std::uint64_t used = 0;   // bytes in use (total less the free blocks)
  std::uint64_t free = 0;   // bytes available to an unprivileged user
};

// The usage of the file system that holds `path`. Raises OsError.
DiskUsage disk_usage(const std::string& path);

// The id of this process.
long process_id();

// Whether a process with id `pid` exists (of any user: one that may not be signalled counts).
bool process_running(long pid);

// When the process `pid` started, in the system's own count (clock ticks since boot, from
// /proc/<pid>/stat), as text: with the pid it tells a process from a later one that got the same
// id. Empty when the system does not tell.
std::string process_start_time(long pid);

// Every environment variable as (name, value), raw bytes, in the order the environment holds them.
// An entry without "=" is a name with an empty value.
std::vector<std::pair<std::string, std::string>> environment_variables();

}  // namespace velkor
