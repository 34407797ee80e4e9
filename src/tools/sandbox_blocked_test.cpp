#include "tools/sandbox_blocked.h"

#include <gtest/gtest.h>

#include "as_user.h"
#include "test_support.h"

namespace velkor {
namespace {

struct Case {
  const char* what;
  std::string output;
  std::string expected;  // empty: nothing to add
  SandboxBackend backend = SandboxBackend::bubblewrap;
  bool network = false;
  std::string command = "";
  bool read_only = false;
};

class BlockedBySandbox : public ::testing::Test {
 protected:
  BlockedBySandbox() {
    std::filesystem::create_directories(work_ / ".git");
    std::filesystem::create_directories(tmp_.path());
  }

  SandboxRun run(const Case& c) const {
    SandboxRun r;
    r.confined = true;
    r.backend = c.backend;
    r.confinement.network = c.network;
    if (!c.read_only) {
      r.confinement.writable.push_back(work());
      r.confinement.kept_read_only.push_back(work() + "/.git");
    }
    r.confinement.writable.push_back(tmp_.path());
    return r;
  }

  std::string work() const { return work_.path(); }

  test::TempDir work_, tmp_;
};

TEST_F(BlockedBySandbox, NamesWhatWasClosedAndWhere) {
  const std::string w = work();
  const std::string outside = "blocked by the sandbox: a change outside the working directory (";
  const std::string network = "blocked by the sandbox: network access (";
  const Case cases[] = {
      {"dash", "/bin/sh: 1: cannot create /etc/velkor-x: Read-only file system",
       outside + "/etc/velkor-x)"},
      {"bash", "bash: line 1: /opt/velkor-x: Read-only file system", outside + "/opt/velkor-x)"},
      {"Python", "OSError: [Errno 30] Read-only file system: '/etc/velkor-x'",
       outside + "/etc/velkor-x)"},
      {"coreutils with typographic quotes",
       "mkdir: cannot create directory ‘/opt/velkor-d’: Read-only file system",
       outside + "/opt/velkor-d)"},
      {"git, quoted", "fatal: Unable to create '" + w + "/.git/index.lock': Read-only file system",
       "blocked by the sandbox: a change inside .git (" + w + "/.git/index.lock)"},
      {"git, relative", "error: could not lock config file .git/config: Permission denied",
       "blocked by the sandbox: a change inside .git (" + w + "/.git/config)",
       SandboxBackend::landlock},
      {"/proc/self/root", "sh: 1: cannot create /proc/self/root/opt/velkor-p: Permission denied",
       outside + "/opt/velkor-p)", SandboxBackend::landlock},
      {"read-only mode", "sh: 1: cannot create x.txt: Read-only file system",
       "blocked by the sandbox: a change while the sandbox is read-only (" + w + "/x.txt)",
       SandboxBackend::bubblewrap, false, "", true},
      {"a new entry beside .git under Landlock", "sh: 1: cannot create top.txt: Permission denied",
       "blocked by the sandbox: a new entry at the top of the working directory, which Landlock "
       "cannot allow while it keeps .git read-only (" +
           w + "/top.txt)",
       SandboxBackend::landlock},
      {"the same under bubblewrap is not the sandbox's doing",
       "sh: 1: cannot create top.txt: Permission denied", ""},
      {"a refusal inside the working directory",
       "cp: cannot create regular file 'sub/x': "
       "Permission denied",
       ""},
      {"curl", "curl: (7) Failed to connect to 127.0.0.1 port 8080 after 0 ms: Couldn't connect",
       network + "127.0.0.1:8080)"},
      {"curl with the network open",
       "curl: (7) Failed to connect to 127.0.0.1 port 8080 after 0 ms: Couldn't connect", "",
       SandboxBackend::bubblewrap, true},
      {"a name that does not resolve", "curl: (6) Could not resolve host: example.com",
       network + "example.com)"},
      {"Python without an address: the program text names it",
       "ConnectionRefusedError: [Errno 111] Connection refused", network + "10.0.0.1:22)",
       SandboxBackend::bubblewrap, false, "socket.create_connection(('10.0.0.1', 22))"},
      {"a URL in the command", "wget: unable to resolve host address", network + "example.org:81)",
       SandboxBackend::bubblewrap, false, "wget -q http://example.org:81/x", false},
      {"Landlock refuses connect with a bare permission error",
       "PermissionError: [Errno 13] Permission denied", network + "127.0.0.1:9)",
       SandboxBackend::landlock, false,
       "import socket; socket.create_connection(('127.0.0.1', 9))"},
      {"no address anywhere", "ssh: connect to host: Network is unreachable",
       network + "no address named)"},
      {"nothing refused", "make: *** [all] Error 2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(blocked_by_sandbox(c.output, run(c), w, c.command), c.expected);
  }
}

TEST_F(BlockedBySandbox, ARunThatWasNotConfinedHasNothingToExplain) {
  SandboxRun unconfined;
  EXPECT_EQ(blocked_by_sandbox("sh: 1: cannot create /etc/x: Read-only file system", unconfined,
                               work(), ""),
            "");
}

TEST_F(BlockedBySandbox, APermissionTheProgramWouldMeetTooIsNotTheSandbox) {
  ASSERT_TRUE(test::can_switch_user());
  Case c{"a file of root's", "sh: 1: cannot create /root/velkor-x: Permission denied", ""};
  SandboxRun r = run(c);
  auto as_nobody = test::run_as_user(
      test::kNobody, [&] { return blocked_by_sandbox(c.output, r, work(), "") + "|"; });
  EXPECT_EQ(as_nobody, "|");
  EXPECT_EQ(blocked_by_sandbox(c.output, r, work(), ""),
            "blocked by the sandbox: a change outside the working directory (/root/velkor-x)");
}

}  // namespace
}  // namespace velkor
