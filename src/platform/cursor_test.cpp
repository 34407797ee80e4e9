#include "platform/cursor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "platform/interrupt.h"

namespace velkor {
namespace {

const std::string kHide = "\x1b[?25l", kShow = "\x1b[?25h";

// Runs `end` in a child whose standard output is a pipe, after hiding the cursor the way the
// spinner does; returns what the child wrote.
template <class End>
std::string child_output(End end) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    install_interrupt_handlers();
    install_cursor_restore();
    [[maybe_unused]] auto r = write(1, kHide.data(), kHide.size());
    note_cursor_hidden(true);
    end();
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

TEST(CursorRestore, ShownOnEveryWayOut) {
  EXPECT_EQ(child_output([] { std::exit(0); }), kHide + kShow);
  EXPECT_EQ(child_output([] { raise(SIGTERM); }), kHide + kShow);
  EXPECT_EQ(child_output([] { raise(SIGHUP); }), kHide + kShow);
  EXPECT_EQ(child_output([] { std::terminate(); }), kHide + kShow);
  // Shown once only, and not at all when nothing is hidden any more.
  EXPECT_EQ(child_output([] {
              restore_cursor();
              std::exit(0);
            }),
            kHide + kShow);
  EXPECT_EQ(child_output([] {
              note_cursor_hidden(false);
              std::exit(0);
            }),
            kHide);
}

}  // namespace
}  // namespace velkor
