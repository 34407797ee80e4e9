// System-call filters for confined children: a few calls refused with an errno, everything else
// allowed. Compiled with libseccomp (seccomp_lib.h) in the parent into a classic BPF program that
// the child loads itself between fork and exec (`load`, async-signal-safe), or that is handed to
// bubblewrap on a descriptor (`to_memfd`).
//
// The filter covers the program's own architecture; a system call made through another one (a
// 32-bit binary) kills the caller. Compiling raises SeccompUnavailable when libseccomp cannot be
// loaded or refuses the rules. Main thread only.
#pragma once

#include <linux/filter.h>

#include <stdexcept>
#include <vector>

#include "platform/fd.h"

namespace velkor {

struct SeccompUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct SeccompRules {
  // socket(2) for IPv4 and IPv6 refused with EACCES: every kind, or (`inet_except_tcp`) all but
  // plain TCP, which Landlock governs. io_uring, which makes sockets without socket(2), goes too.
  bool refuse_inet = false;
  bool inet_except_tcp = false;
  // ioctl TIOCSTI and TIOCLINUX refused with EPERM: a child that shares the program's terminal
  // cannot type into it for the shell that runs after the program.
  bool refuse_terminal_injection = false;

  bool any() const { return refuse_inet || refuse_terminal_injection; }
  bool operator==(const SeccompRules&) const = default;
};

class SeccompProgram {
 public:
  static SeccompProgram compile(const SeccompRules& rules);

  // In the child: installs the filter (no_new_privs must be set, or the caller privileged).
  // 0 or errno.
  int load() const noexcept;
  // A new close-on-exec descriptor holding the program, positioned at its start.
  Fd to_memfd() const;
  std::size_t size() const { return code_.size(); }

 private:
  std::vector<sock_filter> code_;
};

// The program for `rules`, compiled at its first use and kept for the process.
const SeccompProgram& seccomp_program(const SeccompRules& rules);

}  // namespace velkor
