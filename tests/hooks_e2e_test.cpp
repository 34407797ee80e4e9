// Hooks in the real binary: a project's hooks asked about at a terminal, passed over with one
// warning in a one-shot run, and a hook's failure shown every time.
#include <gtest/gtest.h>

#include "hook_fixtures.h"
#include "pty_fixture.h"
#include "term/style.h"

namespace velkor::test {
namespace {

class HooksEndToEnd : public PtyFixture {
 protected:
  void project_hooks(const std::string& command) {
    write_text(project / ".velkor/settings.json",
               R"({"hooks": {"PreToolUse": [{"matcher": "Read", "hooks": [{"command": ")" +
                   command + R"("}]}]}})");
  }
};

TEST_F(HooksEndToEnd, ProjectHooksAreAskedAboutOnceAtATerminal) {
  project_hooks(hook_script(project.path(), "guard.sh", "echo 'guarded' >&2; exit 2"));
  write_text(project / "notes.txt", "alpha\n");
  provider.push(FakeResponse::tool_call("read_file", Json{{"path", "notes.txt"}}, "call_1"));
  provider.push(FakeResponse::text({"The guard kept the file from me, so I cannot say more."}));

  PtySession first({project.path(), "--no-banner"}, env());
  ASSERT_TRUE(first.wait_for("Run them, now and whenever they are unchanged? [")) << first.output();
  EXPECT_NE(strip_ansi(first.output()).find("PreToolUse Read  ./guard.sh"), std::string::npos);
  first.line("y");
  ASSERT_TRUE(first.wait_for(kPrompt)) << first.output();
  first.line("read notes.txt");
  ASSERT_TRUE(first.wait_for("so I cannot say more")) << first.output();
  EXPECT_EQ(messages(1).back()["content"], "guarded");
  first.line("/hooks");
  ASSERT_TRUE(first.wait_for("last: denied: guarded")) << first.output();
  first.line("/exit");
  EXPECT_EQ(first.wait_exit(), 0);

  auto second = start();  // approved: straight to the prompt
  EXPECT_EQ(second->output().find("Run them"), std::string::npos);
  second->line("/exit");
  EXPECT_EQ(second->wait_exit(), 0);
}

TEST_F(HooksEndToEnd, OneShotRunPassesOverUnapprovedProjectHooksWithOneWarning) {
  project_hooks("touch ran");
  provider.push(FakeResponse::tool_call("read_file", Json{{"path", "missing.txt"}}, "call_1"));
  provider.push(FakeResponse::text({"The file is missing, which is what the tool reported."}));
  RunResult r = run({project.path(), "--no-banner", "-p", "read missing.txt"}, std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string all = r.out + r.err;
  EXPECT_EQ(count_lines_starting(strip_ansi(all), "  ⚠  The hooks of "), 1u) << all;
  EXPECT_NE(all.find("start velkor here at a terminal to approve them"), std::string::npos);
  EXPECT_FALSE(exists(project / "ran"));
}

TEST_F(HooksEndToEnd, FailingHookIsShownEveryTimeAndTheCallGoesAhead) {
  write_text(home / ".velkor_settings.json",
             R"({"hooks": {"PreToolUse": [{"hooks": [{"command": "exit 5", "timeout": 3}]}]}})");
  write_text(project / "notes.txt", "alpha\n");
  provider.push(FakeResponse::tool_call("read_file", Json{{"path", "notes.txt"}}, "call_1"));
  provider.push(FakeResponse::tool_call("read_file", Json{{"path", "notes.txt"}}, "call_2"));
  provider.push(FakeResponse::text({"Both reads went through and the file says alpha, twice."}));
  RunResult r = run({project.path(), "--no-banner", "-p", "read notes.txt twice"}, std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_lines_starting(strip_ansi(r.out + r.err),
                                 "  ⚠  hook exit 5 failed (exit 5): the call went ahead"),
            2u)
      << r.out << r.err;
  EXPECT_EQ(messages(2).back()["content"], "alpha\n");
}

}  // namespace
}  // namespace velkor::test
