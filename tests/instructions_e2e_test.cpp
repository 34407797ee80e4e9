// Project instruction files and automatic compaction in the real binary: what start-up says and
// sends for a checkout with AGENTS.md files, and a compaction at the terminal.
#include <gtest/gtest.h>

#include "pty_fixture.h"

namespace velkor::test {
namespace {

class InstructionsE2E : public PtyFixture {
 protected:
  void SetUp() override {
    PtyFixture::SetUp();
    write_text(project / ".git/HEAD", "ref: refs/heads/main\n");
    write_text(project / "AGENTS.md", "Root: build with make.\n");
    write_text(project / "sub/AGENTS.md", "Sub: no globals.\n");
  }
};

const std::string kAnswer = "The answer, long enough to need no nudge at all.";

TEST_F(InstructionsE2E, StartUpNamesTheFilesAndTheFirstRequestCarriesThem) {
  provider.push(FakeResponse::text({kAnswer}));
  RunResult r = run({project / "sub", "--no-banner", "-p", "task"}, std::nullopt);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("◦ Project instructions: AGENTS.md, sub/AGENTS.md (40 bytes)"),
            std::string::npos)
      << r.out;
  const std::string system = messages(0)[0]["content"];
  EXPECT_NE(system.find("### " + project / "AGENTS.md" + "\nRoot: build with make.\n"),
            std::string::npos);
  EXPECT_NE(system.find("### " + project / "sub/AGENTS.md" + "\nSub: no globals.\n"),
            std::string::npos);
}

TEST_F(InstructionsE2E, ACompactionAtTheTerminalIsToldInOneLine) {
  write_text(home / ".velkor_custom_models.json",
             R"({"_context": {"stepfun/step-3.5-flash:free": 6000}})");
  write_text(project / "big.txt", std::string(30000, 'b'));
  provider.push(FakeResponse::tool_call("read_file", Json{{"path", "big.txt"}}, "call_1"));
  provider.push(FakeResponse::text({"- Read big.txt: thirty thousand b's."}));
  provider.push(FakeResponse::text({kAnswer}));
  auto s = start();
  s->line("read big.txt");
  ASSERT_TRUE(s->wait_for("tokens  (", 20)) << s->output();
  EXPECT_NE(s->output().find("Compacting"), std::string::npos);
  EXPECT_NE(s->output().find("◦ Compacted 3 messages into a summary ("), std::string::npos)
      << s->output();
  EXPECT_NE(s->output().find("/history shows it; what was dropped: " + home.path() +
                             "/.velkor_sessions/.compactions/"),
            std::string::npos);
  ASSERT_EQ(provider.request_count(), 3u);
  Json after = messages(2);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2]["content"], "read big.txt");
  EXPECT_NE(after[0]["content"].get<std::string>().find("Root: build with make.\n"),
            std::string::npos);
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

}  // namespace
}  // namespace velkor::test
