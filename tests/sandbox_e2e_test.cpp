// The sandbox through the real binary: a model's command that is stopped and told why, a request
// to leave the sandbox where nobody can answer, and "!" lines on the terminal, which keep the
// terminal but cannot type into it.

#include <gtest/gtest.h>

#include "pty_fixture.h"

namespace velkor::test {
namespace {

const std::string kDone = "Done, and this answer is long enough to need no nudge.";

class SandboxE2E : public PtyFixture {
 protected:
  // The content of the tool message the second request carried.
  std::string tool_result() const {
    for (const auto& m : messages(1))
      if (m["role"] == "tool") return m["content"].get<std::string>();
    return "";
  }
  TempDir outside;
};

TEST_F(SandboxE2E, AModelsCommandIsStoppedAndToldWhy) {
  const std::string target = outside / "written.txt";
  provider.push(FakeResponse::tool_call("run_command", Json{{"command", "echo x > " + target}}));
  provider.push(FakeResponse::text({kDone}));
  RunResult r = run({project.path(), "--sandbox", "workspace", "-p", "write it"}, std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(provider.request_count(), 2u);
  EXPECT_FALSE(exists(target));
  const std::string result = tool_result();
  EXPECT_NE(result.find("\nblocked by the sandbox: a change outside the working directory (" +
                        target + ")"),
            std::string::npos)
      << result;
}

TEST_F(SandboxE2E, LeavingTheSandboxIsDeclinedWhenNobodyCanAnswer) {
  const std::string target = outside / "outside.txt";
  provider.push(FakeResponse::tool_call(
      "run_command", Json{{"command", "echo x > " + target}, {"sandbox", false}}));
  provider.push(FakeResponse::text({kDone}));
  RunResult r = run({project.path(), "--sandbox", "workspace", "-p", "go"}, std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(provider.request_count(), 2u);
  EXPECT_EQ(tool_result(), "User declined to run this command outside the sandbox.");
  EXPECT_FALSE(exists(target));
}

TEST_F(SandboxE2E, ShellLinesKeepTheTerminalButCannotTypeIntoIt) {
  for (const char* bwrap : {"bwrap", "/nonexistent/bwrap"}) {
    SCOPED_TRACE(bwrap);
    const std::string target = outside / "bang.txt";
    auto s = start({"--no-banner", "--sandbox", "workspace"}, {{"VELKOR_BWRAP", bwrap}});
    std::size_t mark = s->mark();
    s->line(
        "!/usr/bin/python3 -c \"import fcntl, sys, termios; "
        "print('tty', sys.stdin.isatty(), sep='='); "
        "fcntl.ioctl(0, termios.TIOCSTI, b'z')\"");
    ASSERT_TRUE(s->wait_for("Operation not permitted", 20, mark)) << s->output();
    EXPECT_NE(s->output().find("tty=True\r\n", mark), std::string::npos) << s->output();
    ASSERT_TRUE(s->wait_for(kPrompt, 20, s->output().find("Operation not permitted", mark)));
    mark = s->mark();
    s->line("!echo x > " + target + "; echo status $?");
    ASSERT_TRUE(s->wait_for("status 2", 20, mark)) << s->output();
    EXPECT_FALSE(exists(target));
    s->line("/exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
}

}  // namespace
}  // namespace velkor::test
