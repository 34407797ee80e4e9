// Starting and reaping children: what the run-to-completion runner (process.h) and the long-lived
// child (child.h) share. Platform code only; everything else starts processes through those two.
//
// Every child started here is registered as waited for from the moment it exists (the fork and
// the registration happen under one lock), so `reap_orphans` never takes its status; its owner
// reaps it and calls `stop_waiting`. The registry is safe to use from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/process.h"

namespace velkor {

struct SpawnRequest {
  const std::vector<std::string>& argv;                // argv[0] searched on the program's PATH
  const std::optional<std::vector<std::string>>& env;  // none: the program's environment
  const std::string& cwd;                              // empty: the program's directory
  // Descriptors the child gets as its standard streams; -1 leaves the program's own in place.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool own_group = false;  // the child leads a new process group
  PreExecHook pre_exec;
};

// Forks and execs; returns the child's pid, registered as waited for. A child that cannot be
// started is reaped and raises OsError naming the working directory or argv[0].
pid_t spawn_child(const SpawnRequest& request);

// The orphan sweep may take `pid` again (its owner has reaped it, or gives up on it).
void stop_waiting(pid_t pid);

// The children of this process that no owner waits for: orphans adopted as their subreaper (and
// any such child already ended but not yet reaped).
std::vector<pid_t> unwaited_children();

// Adopts orphaned grandchildren from now on (idempotent, thread-safe).
void become_subreaper();

// A pipe whose ends are close-on-exec and above the standard streams (a program started with one
// of them closed would otherwise get a pipe end there).
void make_pipe(Fd& read_end, Fd& write_end);
void set_nonblocking(int fd);

// The exit code, or the negated signal number when a signal ended the child.
int decode_status(int wait_status);

// Kills what is left of the group and reaps its members, giving up after a short while (what is
// stuck in the kernel is reaped by a later sweep once it dies). Only once the group's leader has
// been reaped by its owner: this would take its status otherwise.
void kill_and_reap_group(pid_t pgid);

// write(2) that fails with EPIPE instead of raising SIGPIPE, whatever the signal's disposition.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size);

}  // namespace velkor
