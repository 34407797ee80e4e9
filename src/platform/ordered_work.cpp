#include "platform/ordered_work.h"

namespace velkor {

std::size_t worker_thread_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace velkor
