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
  // yolo lets every call through that no rule denies: what stops this one is the sandbox.
  RunResult r =
      run({project.path(), "--sandbox", "workspace", "--approval", "yolo", "-p", "write it"},
          std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(provider.request_count(), 2u);
  EXPECT_FALSE(exists(target));
  const std::string result = tool_result();
  EXPECT_NE(result.find("\nblocked by the sandbox: a change outside the working directory (" +
                        target + ")"),
            std::string::npos)
      << result;
}

TEST_F(SandboxE2E, LeavingTheSandboxIsDeniedWhereNobodyCanAnswer) {
  const std::string target = outside / "outside.txt";
  struct Case {
    std::vector<std::string> approval;
    std::string result;
  } cases[] = {
      // A task without a terminal never asks.
      {{}, "denied by policy: needs approval"},
      // yolo asks no question of its own, but this one is always asked, and nobody is there.
      {{"--approval", "yolo"}, "User declined to run this command outside the sandbox."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    provider.push(FakeResponse::tool_call(
        "run_command", Json{{"command", "echo x > " + target}, {"sandbox", false}}));
    provider.push(FakeResponse::text({kDone}));
    std::vector<std::string> args{project.path(), "--sandbox", "workspace", "-p", "go"};
    args.insert(args.end(), c.approval.begin(), c.approval.end());
    const std::size_t before = provider.request_count();
    RunResult r = run(args, std::nullopt);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(provider.request_count(), before + 2);
    std::string got;
    for (const auto& m : messages(before + 1))
      if (m["role"] == "tool") got = m["content"].get<std::string>();
    EXPECT_EQ(got, c.result);
    EXPECT_FALSE(exists(target));
  }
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
