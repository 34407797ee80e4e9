// A cap on the size of the files the process writes, for tests of a full disk. Test code only.
#pragma once

#include <sys/resource.h>

namespace velkor::test {

// Caps the size of files the process (and any child started meanwhile) writes, for the scope.
// SIGXFSZ is left as the program set it: ignored, a write past the cap fails with EFBIG; at its
// default, it ends the process.
class ScopedFileSizeCap {
 public:
  explicit ScopedFileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~ScopedFileSizeCap() { ::setrlimit(RLIMIT_FSIZE, &old_); }
  ScopedFileSizeCap(const ScopedFileSizeCap&) = delete;
  ScopedFileSizeCap& operator=(const ScopedFileSizeCap&) = delete;

 private:
  rlimit old_{};
};

}  // namespace velkor::test
