// What the program prints at a terminal: its own colours are colours, and text from outside (file
// contents and names, replies, the project memory) shows its control characters as stand-ins.
#include <gtest/gtest.h>

#include "pty_fixture.h"

namespace velkor::test {
namespace {

class SafeOutput : public PtyFixture {
 protected:
  // Sends `line` and waits for the prompt that follows `until`.
  void run_line(PtySession& s, const std::string& line, const std::string& until) {
    std::size_t mark = s.mark();
    s.line(line);
    ASSERT_TRUE(s.wait_for(until, 20, mark)) << s.output().substr(mark);
    ASSERT_TRUE(s.wait_for(kPrompt, 10, s.output().find(until, mark))) << s.output().substr(mark);
  }
};

TEST_F(SafeOutput, SearchPreviewShowsItsColoursAndTheFilesEscapesAsStandIns) {
  write_text(project / "src/a.py", "def f():\n    return '\x1b]0;pwned\x07'\n");
  provider.push(FakeResponse::tool_call("search_files", Json{{"pattern", "return"}}, "call_1"));
  provider.push(FakeResponse::text({"The function returns a string with an escape in it."}));
  auto s = start();
  run_line(*s, "where does f return?", "tokens  (");
  const std::string& out = s->output();
  EXPECT_NE(out.find("\x1b[96msrc/a.py\x1b[0m\x1b[90m:\x1b[0m\x1b[93m2\x1b[0m"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("^[[96m"), std::string::npos) << out;
  EXPECT_NE(out.find("return '^[]0;pwned^G'"), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b]0;pwned"), std::string::npos) << out;
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(SafeOutput, ProjectMemoryShowsItsControlsAsStandIns) {
  // A cloned project brings its memory file: it must not retitle the window or write the
  // clipboard when shown.
  write_text(project / ".velkor_memory",
             "- uses \x1b]0;pwned\x07 and \x1b]52;c;ZXZpbA==\x07\n- clears \x1b[2J\xc2\x9b here\n");
  auto s = start();
  run_line(*s, "/memory", "clears");
  const std::string shown = s->output().substr(s->output().find("Project Memory"));
  EXPECT_NE(shown.find("- uses ^[]0;pwned^G and ^[]52;c;ZXZpbA==^G"), std::string::npos) << shown;
  EXPECT_NE(shown.find("- clears ^[[2J<U+009B> here"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\x1b]"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos) << shown;
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

}  // namespace
}  // namespace velkor::test
