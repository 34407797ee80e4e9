// Landlock: the kernel's access control that an unprivileged process applies to itself and its
// descendants. Here it keeps a child from changing the file system anywhere but in the trees it is
// granted, from TCP connects and binds when the network is closed, and from signalling processes
// outside its own domain.
//
// Only changes are handled: reading and executing stay allowed everywhere, so no rule is needed
// for them. The access rights used are those of the highest ABI the running kernel reports, as far
// as this code knows them (the constants past ABI 2 are defined here: the system headers may be
// older than the kernel):
//   ABI 1  writing, creating and removing files, directories, links, FIFOs, sockets, devices
//   ABI 2  linking or renaming across directories (before it, never allowed in a domain)
//   ABI 3  truncating (before it, truncate(2) on any path is allowed)
//   ABI 4  TCP bind and connect
//   ABI 6  signals and abstract UNIX sockets scoped to the domain
// A rule is tied to an inode, so a grant on a regular file covers every hard link to it; the
// grants leave such files out (see LandlockPolicy).
//
// The ruleset is built in the parent before the fork (it opens the granted paths); the child only
// calls `restrict_self`, which is async-signal-safe. Building raises OsError naming the path that
// could not be opened or the failing call.
#pragma once

#include <string>
#include <vector>

#include "platform/fd.h"

namespace velkor {

// The highest Landlock ABI of the running kernel; 0 when it has none or Landlock is not enabled.
// Asked once.
int landlock_abi();

struct LandlockPolicy {
  // Trees where every change is allowed (directories or single files), absolute.
  std::vector<std::string> writable;
  // Paths inside `writable` trees that stay unchanged. Landlock only adds rights, so the tree that
  // holds one is granted entry by entry instead: its directory itself gets no rights (nothing can
  // be created, removed or renamed directly in it), each other entry is granted whole. Entries
  // that are symbolic links, sockets or devices, and regular files with more than one link, are
  // not granted.
  std::vector<std::string> kept_read_only;
  // Existing files (devices: /dev/null, a terminal) that may be written but not replaced, and
  // directories whose files may be written but in which nothing may be created.
  std::vector<std::string> writable_files;
  bool deny_tcp = false;                // no TCP connect or bind (ABI 4)
  bool scope_abstract_sockets = false;  // no connect to abstract UNIX sockets outside (ABI 6)
  bool scope_signals = true;            // no signals to processes outside the domain (ABI 6)
};

class LandlockRuleset {
 public:
  // Builds the ruleset for `abi` (at least 1). Paths that do not exist are passed over.
  static LandlockRuleset build(const LandlockPolicy& policy, int abi);

  // In the child: sets no_new_privs and enforces the ruleset on the calling thread. 0 or errno.
  int restrict_self() const noexcept;

 private:
  Fd fd_;
};

}  // namespace velkor
