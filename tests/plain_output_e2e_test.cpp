// Output that is not a terminal drawn on live: a task run into a file or a pipe, NO_COLOR at a
// terminal, FORCE_COLOR into a pipe, and the diagnostics of a task run for scripts.
#include <gtest/gtest.h>

#include <regex>

#include "file_size_cap.h"
#include "pty_fixture.h"
#include "pty_screen.h"

namespace velkor::test {
namespace {

const std::string kAnswer = "The notes hold one word, alpha, and nothing else at all.";

bool has_sgr(const std::string& text) {
  static const std::regex sgr("\x1b\\[[0-9;]*m");
  return std::regex_search(text, sgr);
}

// Cursor controls: the spinner's hide and show, the erase of a line and the step up.
bool has_cursor_control(const std::string& text) {
  for (const char* control : {"\x1b[?25l", "\x1b[?25h", "\x1b[2K", "\x1b[1A"})
    if (text.find(control) != std::string::npos) return true;
  return false;
}

class PlainOutput : public PtyFixture {
 protected:
  // A preface with a tool call, then the answer: two rounds, every part of the display.
  void push_tool_turn() {
    write_text(project / "notes.txt", "alpha\n");
    provider.push(FakeResponse::stream(
        {FakeResponse::content_delta("Let me read the notes "),
         FakeResponse::content_delta("before I answer.\n"),
         FakeResponse::tool_call_delta(0, "call_1", "read_file", R"({"path": "notes.txt"})"),
         FakeResponse::finish("tool_calls")}));
    provider.push(FakeResponse::text(
        {"## Notes\n", "The notes hold **one word**, ", "`alpha`, and nothing", " else at all."}));
  }
};

// `velkor -p task > out.txt` at a terminal: the file gets the banner, the replies once each, the
// tool lines and the context bar, and not one escape.
TEST_F(PlainOutput, ATaskRunIntoAFileWritesNoEscapes) {
  push_tool_turn();
  const std::string file = home / "out.txt";
  PtySession s({project.path(), "-p", "read the notes"}, env(), 100, "", file);
  ASSERT_EQ(s.wait_exit(), 0) << s.output();
  const std::string out = read_text(file);
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "Let me read the notes before I answer."), 1u) << out;
  EXPECT_EQ(count_of(out, "The notes hold one word, `alpha`, and nothing else at all."), 1u) << out;
  for (const char* part : {"C · L · I", "  ▸ Notes\n", "  📄 Read        notes.txt\n", "s  alpha\n",
                           " / 256,000 tokens  (", "╭─ ◈ Velkor ─"})
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  // No spinner: no frames and none of their status lines.
  for (const char* spun : {"⠋", "Velkor  done", "tool(s)", "   Read  "})
    EXPECT_EQ(out.find(spun), std::string::npos) << spun << "\n" << out;
  EXPECT_EQ(messages(1).back()["content"], "alpha\n");
}

// A reply that cannot be written (here a file-size limit; a full disk alike) fails the task, said
// on standard error, where a script would otherwise find an empty file and a success.
TEST_F(PlainOutput, AReplyThatCannotBeWrittenFailsTheTask) {
  push_tool_turn();
  RunOptions o;
  o.args = {project.path(), "--no-banner", "-p", "read the notes"};
  o.env = env();
  o.cwd = project.path();
  o.stdout_path = project / "out.txt";
  write_text(*o.stdout_path, "");
  RunResult r;
  {
    ScopedFileSizeCap cap(64);
    r = run_velkor(o);
  }
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Error: the reply could not be written to standard output: File too large"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(provider.request_count(), 2u);
}

// Into a pipe: the same, and FORCE_COLOR keeps the colours (but never the cursor controls).
TEST_F(PlainOutput, APipeGetsPlainTextUnlessColoursAreForced) {
  for (bool forced : {false, true}) {
    push_tool_turn();
    RunOptions o;
    o.args = {project.path(), "--no-banner", "-p", "read the notes"};
    o.env = env({{"FORCE_COLOR", forced ? std::optional<std::string>("1") : std::nullopt}});
    o.cwd = project.path();
    RunResult r = run_velkor(o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(has_sgr(r.out), forced) << r.out;
    EXPECT_FALSE(has_cursor_control(r.out)) << r.out;
    if (!forced) {
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    }
    EXPECT_EQ(count_of(r.out, "before I answer."), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "and nothing else at all."), 1u) << r.out;
  }
}

// NO_COLOR at a terminal: no colour anywhere (banner, prompt, reply, tool lines), nothing drawn
// over, and the reply on the screen once.
TEST_F(PlainOutput, NoColorAtATerminalGivesNoColours) {
  push_tool_turn();
  PtySession s({project.path()}, env({{"NO_COLOR", "1"}}));
  ASSERT_TRUE(s.wait_for("❯ ")) << s.output();
  PtyScreen screen(s, 100);
  const std::size_t mark = s.mark();
  s.line("read the notes");
  ASSERT_TRUE(s.wait_for("tokens  (", 20, mark)) << s.output().substr(mark);
  ASSERT_TRUE(s.wait_for("❯ ", 10, s.output().find("tokens  (", mark)));
  EXPECT_FALSE(has_sgr(s.output())) << s.output();
  EXPECT_FALSE(has_cursor_control(s.output().substr(mark))) << s.output().substr(mark);
  EXPECT_EQ(screen.rows_showing("Let me read the notes before I answer."), 1) << screen.dump();
  EXPECT_EQ(screen.rows_showing(kAnswer.substr(0, 20)), 1) << screen.dump();
  s.line("/exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

// A task run for scripts: the report alone on standard output; the diagnostics on standard error
// are plain in a pipe, coloured when FORCE_COLOR asks, plain again with NO_COLOR.
TEST_F(PlainOutput, DiagnosticsOfAScriptRunFollowTheSameRules) {
  struct Case {
    Env env;
    bool coloured;
  } cases[] = {{{}, false},
               {{{"FORCE_COLOR", "1"}}, true},
               {{{"NO_COLOR", "1"}}, false},
               {{{"NO_COLOR", "1"}, {"FORCE_COLOR", "1"}}, true}};
  for (const auto& k : cases) {
    write_text(project / "a.txt", "a");
    provider.push(FakeResponse::stream(
        {FakeResponse::tool_call_delta(0, "c1", "delete_path", R"({"path": "a.txt"})"),
         FakeResponse::finish("tool_calls")}));
    provider.push(FakeResponse::text({"Nothing was deleted; the call was declined by policy."}));
    RunOptions o;
    o.args = {project.path(), "-p", "clean up", "--output-format", "json"};
    o.env = env(k.env);
    o.cwd = project.path();
    RunResult r = run_velkor(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(parse_json(r.out)["outcome"], "answered") << r.out;
    EXPECT_NE(r.err.find("✗ needs approval"), std::string::npos) << r.err;
    EXPECT_EQ(has_sgr(r.err), k.coloured) << r.err;
    EXPECT_FALSE(has_cursor_control(r.err)) << r.err;
  }
}

}  // namespace
}  // namespace velkor::test
