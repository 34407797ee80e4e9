// The keys a user presses at the terminal and what the screen then shows: end of input at a
// question, a width set in COLUMNS, Ctrl+Z and `fg` at the prompt and at the hidden key prompt,
// Esc during a turn and at the prompt, line breaks, a long paste, @ and Tab, Ctrl+L, typing
// ahead.
#include <gtest/gtest.h>

#include "pty_fixture.h"
#include "pty_screen.h"

namespace velkor::test {
namespace {

constexpr int kCols = 100;
const PtyFixture::Env kUtf8 = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};

class TerminalKeys : public PtyFixture {
 protected:
  // The first row, from `from` on, that starts with `text`; -1 when there is none.
  static int row_starting(const ScreenModel& screen, const std::string& text, int from = 0) {
    for (int r = from; r < screen.rows(); ++r)
      if (screen.row(r).rfind(text, 0) == 0) return r;
    return -1;
  }
};

TEST_F(TerminalKeys, EndOfInputAtAQuestionLeavesOneEmptyLineAndLaterLinesAsTheyWere) {
  // The line editor ends the line itself when it marks pastes, and leaves it to us otherwise.
  write_text(home / "inputrc", "set enable-bracketed-paste off\n");
  for (bool paste_markers : {true, false}) {
    SCOPED_TRACE(paste_markers ? "paste markers on" : "paste markers off");
    Env env = kUtf8;
    if (!paste_markers) env["INPUTRC"] = home / "inputrc";
    auto s = start({"--no-banner"}, env);
    PtyScreen screen(*s, kCols);
    s->line("/rm gone.txt");
    ASSERT_TRUE(s->wait_for("[y/N] ")) << s->output();
    std::size_t mark = s->mark();
    s->ctrl_d();
    ASSERT_TRUE(s->wait_for(kPrompt, 10, mark)) << s->output().substr(mark);
    mark = s->mark();
    s->line("/pwd");
    ASSERT_TRUE(s->wait_for(kPrompt, 10, mark)) << s->output().substr(mark);
    ASSERT_TRUE(screen.wait_row("❯")) << screen.dump();
    const ScreenModel& shown = screen.model();
    int question = row_starting(shown, "  Delete ");
    ASSERT_GE(question, 0) << screen.dump();
    // The command's empty line, then the prompt's own.
    EXPECT_EQ(shown.row(question + 1), "") << screen.dump();
    EXPECT_EQ(shown.row(question + 2), "") << screen.dump();
    EXPECT_EQ(shown.row(question + 3), project.path()) << screen.dump();
    int command = row_starting(shown, "❯ /pwd");
    ASSERT_GT(command, question) << screen.dump();
    EXPECT_EQ(shown.row(command + 1), "  " + project.path()) << screen.dump();
    s->line("/exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
}

TEST_F(TerminalKeys, ColumnsSetByTheUserKeepsCountingAfterThePrompt) {
  Env env = kUtf8;
  env["COLUMNS"] = "61";
  auto s = start({"--no-banner"}, env);
  PtyScreen screen(*s, kCols);
  std::size_t mark = s->mark();
  s->line("/help");
  ASSERT_TRUE(s->wait_for("Velkor Commands", 10, mark)) << s->output().substr(mark);
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("Velkor Commands", mark)));
  std::string rule;
  for (int i = 0; i < 61; ++i) rule += "─";
  EXPECT_GE(screen.rows_showing(rule), 2) << screen.dump();
  EXPECT_EQ(screen.rows_showing(rule + "─"), 0) << screen.dump();
  mark = s->mark();
  s->line("!echo width=$COLUMNS");
  ASSERT_TRUE(s->wait_for("width=", 10, mark));
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("width=", mark)));
  EXPECT_EQ(screen.rows_showing("width=61"), 1) << screen.dump();
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(TerminalKeys, CtrlZAndFgAtThePromptDrawItAgainAndEchoEachKeyOnce) {
  auto s = start({"--no-banner"}, kUtf8);
  PtyScreen screen(*s, kCols);
  // Ctrl+Z itself (no shell takes the stop here), then a stop and `fg` as a shell does them.
  for (bool from_shell : {false, true}) {
    SCOPED_TRACE(from_shell ? "stopped by the shell" : "Ctrl+Z");
    s->type("/pw");
    ASSERT_TRUE(screen.wait_row("❯ /pw")) << screen.dump();
    std::size_t mark = s->mark();
    if (from_shell)
      s->stop_and_continue();
    else
      s->type("\x1a");
    ASSERT_TRUE(s->wait_for(kPrompt, 10, mark)) << s->output().substr(mark);
    ASSERT_TRUE(screen.wait_row("❯ /pw")) << screen.dump();
    s->type("d");
    ASSERT_TRUE(screen.wait_row("❯ /pwd")) << screen.dump();
    mark = s->mark();
    s->type("\r");
    ASSERT_TRUE(s->wait_for("  " + project.path(), 10, mark)) << s->output().substr(mark);
    ASSERT_TRUE(screen.wait_row("❯")) << screen.dump();
  }
  EXPECT_EQ(screen.rows_showing("/pwdd"), 0) << screen.dump();
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(TerminalKeys, CtrlZAndFgAtTheHiddenKeyPromptKeepEchoOffAndTheWholeKey) {
  auto s = start({"--no-banner"}, kUtf8);
  const std::string asked = "Enter your Groq key: ";
  s->line("/key groq");
  ASSERT_TRUE(s->wait_for(asked)) << s->output();
  s->type("gsk-one");
  s->type("\x1a");  // Ctrl+Z: the terminal would drop what was typed and not yet read
  ASSERT_TRUE(s->wait_until([&] { return count_of(s->output(), asked) >= 2; })) << s->output();
  s->type("-two");
  s->stop_and_continue();  // the shell turns echo back on
  ASSERT_TRUE(s->wait_until([&] { return count_of(s->output(), asked) >= 3; })) << s->output();
  s->line("-three");
  ASSERT_TRUE(s->wait_for("Groq key saved")) << s->output();
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("Groq key saved")));
  EXPECT_NE(read_text(home / ".velkor_keys").find(R"("groq": "gsk-one-two-three")"),
            std::string::npos)
      << read_text(home / ".velkor_keys");
  for (const char* part : {"gsk-one", "-two", "-three"})
    EXPECT_EQ(s->output().find(part), std::string::npos) << part << " was echoed";
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

const std::string kReply = "A reply long enough that no nudge follows it at all.";

// A reply that sends its first piece and then nothing more until the client goes away.
FakeResponse stalled_reply(const std::string& piece) {
  FakeResponse r = FakeResponse::text({piece});
  r.ending = FakeResponse::Ending::stall;
  r.chunks.resize(1);  // no finish, no [DONE]
  return r;
}

// Lets `seconds` pass while reading the session's output.
void pause_for(PtySession& s, double seconds) {
  s.wait_until([] { return false; }, seconds);
}

TEST_F(TerminalKeys, EscDuringAStreamEndsTheTurnAndKeepsWhatWasTypedAhead) {
  provider.push(stalled_reply("partial answer"));
  provider.push(FakeResponse::text({kReply}));
  auto s = start({"--no-banner"}, kUtf8);
  PtyScreen screen(*s, kCols);
  s->line("start");
  ASSERT_TRUE(s->wait_for("partial answer")) << s->output();
  // Typed while the reply streams: neither echoed into it nor lost.
  s->type("the next task\r");
  pause_for(*s, 0.2);
  std::size_t mark = s->mark();
  s->type("\x1b");
  ASSERT_TRUE(provider.wait_for_requests(2, 10)) << s->output().substr(mark);
  ASSERT_TRUE(s->wait_for("tokens  (", 10, mark)) << s->output().substr(mark);
  Json second = messages(1);
  ASSERT_GE(second.size(), 3u);
  EXPECT_EQ(second[1]["content"], "start");
  EXPECT_EQ(second[2]["content"], "the next task");
  EXPECT_EQ(screen.rows_showing("the next task"), 1) << screen.dump();  // the prompt's row only
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("tokens  (", mark)));
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(TerminalKeys, EscDuringAToolRunStopsItAsCtrlCDoes) {
  provider.push(FakeResponse::tool_call("run_command", Json{{"command", "sleep 30"}}, "call_1"));
  auto s = start({"--no-banner"}, kUtf8);
  s->line("wait a while");
  ASSERT_TRUE(s->wait_for("sleep")) << s->output();
  pause_for(*s, 0.2);
  std::size_t mark = s->mark();
  s->type("\x1b");
  ASSERT_TRUE(s->wait_for("Interrupted.", 10, mark)) << s->output().substr(mark);
  ASSERT_TRUE(s->wait_for(kPrompt, 10, mark));
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(TerminalKeys, EscAtThePromptLeavesTheNextKeyAloneAndAltKeysStillWork) {
  provider.push(FakeResponse::text({kReply}));
  auto s = start({"--no-banner"}, kUtf8);
  PtyScreen screen(*s, kCols);
  // Alt+B sends Esc and "b" at once: back one word.
  s->type("tests");
  ASSERT_TRUE(screen.wait_row("❯ tests")) << screen.dump();
  s->type(
      "\x1b"
      "b");
  s->type("the ");
  ASSERT_TRUE(screen.wait_row("❯ the tests")) << screen.dump();
  s->type("\x01");  // Ctrl+A
  s->type("\x1b");
  pause_for(*s, 0.3);
  s->type("fix ");
  ASSERT_TRUE(screen.wait_row("❯ fix the tests")) << screen.dump();
  s->type("\r");
  ASSERT_TRUE(provider.wait_for_requests(1, 10));
  EXPECT_EQ(messages(0).back()["content"], "fix the tests");
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("tokens  (")));
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(TerminalKeys, AltEnterAndCtrlJPutLineBreaksIntoTheTask) {
  provider.push(FakeResponse::text({kReply}));
  provider.push(FakeResponse::text({kReply}));
  auto s = start({"--no-banner"}, kUtf8);
  s->type("first line\x1b\rsecond line\r");
  ASSERT_TRUE(provider.wait_for_requests(1, 10)) << s->output();
  EXPECT_EQ(messages(0).back()["content"], "first line\nsecond line");
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  std::size_t mark = s->output().find("tokens  (");
  ASSERT_TRUE(s->wait_for(kPrompt, 10, mark));
  // Still the usual editing mode afterwards: Ctrl+J breaks the line, Ctrl+A goes to its start.
  s->type("b\na\x01>\r");
  ASSERT_TRUE(provider.wait_for_requests(2, 10)) << s->output();
  EXPECT_EQ(messages(1).back()["content"], ">b\na");
  ASSERT_TRUE(s->wait_for("tokens  (", 10, mark + 1)) << s->output();
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("tokens  (", mark + 1)));
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(TerminalKeys, ALongPasteIsOneTaskAndOneHistoryEntryAfterARestart) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 300; ++i) lines.push_back("pasted line " + std::to_string(i));
  std::string pasted, sent;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    pasted += (i ? "\r" : "") + lines[i];  // a terminal sends a pasted line break as Enter
    sent += (i ? "\n" : "") + lines[i];
  }
  provider.push(FakeResponse::text({kReply}));
  provider.push(FakeResponse::text({kReply}));
  {
    auto s = start({"--no-banner"}, kUtf8);
    s->type("\x1b[200~" + pasted + "\x1b[201~\r");
    ASSERT_TRUE(provider.wait_for_requests(1, 20)) << s->output();
    EXPECT_EQ(messages(0).back()["content"], sent);
    ASSERT_TRUE(s->wait_for("tokens  (", 20)) << s->output();
    ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("tokens  (")));
    s->line("/exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
  EXPECT_EQ(count_of(read_text(home / ".velkor_history"), "\n"), 1u);  // the paste, then /exit
  auto s = start({"--no-banner"}, kUtf8);
  s->type("\x1b[A\x1b[A\r");  // past /exit to the paste
  ASSERT_TRUE(provider.wait_for_requests(2, 20)) << s->output();
  EXPECT_EQ(messages(1).back()["content"], sent);
  ASSERT_TRUE(s->wait_for("tokens  (", 20)) << s->output();
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("tokens  (")));
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(TerminalKeys, AtThenTabCompletesAPathAndTheFileGoesWithTheTask) {
  write_text(project / "src/a.py", "def f():\n    return 1\n");
  write_text(project / "README.md", "readme");
  provider.push(FakeResponse::text({kReply}));
  auto s = start({"--no-banner"}, kUtf8);
  PtyScreen screen(*s, kCols);
  s->type("explain @sr\t");
  ASSERT_TRUE(screen.wait_row("❯ explain @src/")) << screen.dump();
  s->type("a\t");
  ASSERT_TRUE(screen.wait_row("❯ explain @src/a.py")) << screen.dump();
  s->type("\r");
  ASSERT_TRUE(provider.wait_for_requests(1, 10)) << s->output();
  EXPECT_EQ(messages(0).back()["content"],
            "explain @src/a.py\n\nFile: `src/a.py`\n\n```python\ndef f():\n    return 1\n\n```");
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("tokens  (")));
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(TerminalKeys, CtrlLClearsTheScreenAndDrawsTheWholePrompt) {
  auto s = start({"--no-banner"}, kUtf8);
  PtyScreen screen(*s, kCols);
  std::size_t mark = s->mark();
  s->line("/pwd");
  ASSERT_TRUE(s->wait_for("  " + project.path(), 10, mark)) << s->output().substr(mark);
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("  " + project.path(), mark)));
  s->type("abc");
  ASSERT_TRUE(screen.wait_row("❯ abc")) << screen.dump();
  s->type("\x0c");
  ASSERT_TRUE(s->wait_until([&] {
    return screen.model().row(0) == project.path() && screen.model().row(1) == "❯ abc";
  })) << screen.dump();
  EXPECT_EQ(screen.model().cursor_y(), 1);
  s->type("\x15/exit\r");  // Ctrl+U first
  EXPECT_EQ(s->wait_exit(), 0);
}

}  // namespace
}  // namespace velkor::test
