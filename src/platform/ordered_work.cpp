#include "platform/ordered_work.h"

#include <sched.h>

namespace velkor {

std::size_t worker_thread_count() {
  // The CPUs this process may run on, which taskset, cgroups and container limits narrow: more
  // threads than that only take turns, each with its own buffers.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace velkor
