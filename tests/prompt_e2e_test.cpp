// The prompt line as the user sees it: what the screen shows while editing and recalling history
// is what Enter sends; the history offers each entry once; plain reading at a terminal whose
// output is a pipe; the banner's key warning.
#include <gtest/gtest.h>

#include "pty_fixture.h"
#include "pty_screen.h"

namespace velkor::test {
namespace {

constexpr int kCols = 100;
// The line editor measures the prompt's "❯" by the locale the environment names.
const PtyFixture::Env kUtf8 = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
const std::string kReply = "A reply long enough that no nudge follows it at all.";

// The screen a session has drawn so far.
class Screen : public PtyScreen {
 public:
  explicit Screen(PtySession& session) : PtyScreen(session, kCols) {}
};

class PromptAtTerminal : public PtyFixture {
 protected:
  // Sends `task` and waits for its reply to end at a fresh prompt.
  void send_task(PtySession& s, const std::string& task) {
    std::size_t mark = s.mark();
    s.line(task);
    ASSERT_TRUE(s.wait_for("tokens  (", 20, mark)) << s.output().substr(mark);
    ASSERT_TRUE(s.wait_for(kPrompt, 10, s.output().find("tokens  (", mark)));
  }
};

TEST_F(PromptAtTerminal, CtrlAEditingShowsWhatIsSent) {
  provider.push(FakeResponse::text({kReply}));
  auto s = start({"--no-banner"}, kUtf8);
  Screen screen(*s);
  ASSERT_TRUE(screen.wait_row("❯")) << screen.cursor_row();
  s->type("a long line");
  ASSERT_TRUE(screen.wait_row("❯ a long line")) << screen.cursor_row();
  s->type("\x01X");  // Ctrl+A, then a character at the start of the line
  ASSERT_TRUE(screen.wait_row("❯ Xa long line")) << screen.cursor_row();
  EXPECT_EQ(screen.model().cursor_x(), 3);
  s->type("\r");
  ASSERT_TRUE(provider.wait_for_requests(1, 10));
  EXPECT_EQ(messages(0).back()["content"], "Xa long line");
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(PromptAtTerminal, CtrlCWhileEditingGivesAFreshPromptAndLeavesTheBellAsItWas) {
  // The editor is set to ring its bell; Ctrl+C must neither ring it nor leave it silenced.
  write_text(home / "inputrc", "set bell-style audible\n");
  Env env = kUtf8;
  env["INPUTRC"] = home / "inputrc";
  provider.push(FakeResponse::text({kReply}));
  auto s = start({"--no-banner"}, env);
  Screen screen(*s);
  ASSERT_TRUE(screen.wait_row("❯")) << screen.cursor_row();
  s->type("half typed");
  ASSERT_TRUE(screen.wait_row("❯ half typed")) << screen.cursor_row();
  std::size_t mark = s->mark();
  s->ctrl_c();
  ASSERT_TRUE(s->wait_for(kPrompt, 10, mark)) << s->output().substr(mark);
  ASSERT_TRUE(screen.wait_row("❯")) << screen.cursor_row();
  EXPECT_EQ(s->output().find('\a', mark), std::string::npos);
  mark = s->mark();
  s->type("\x07");  // Ctrl+G: the editor's abort, which rings the bell
  EXPECT_TRUE(s->wait_for("\a", 10, mark)) << s->output().substr(mark);
  s->type("next\r");
  ASSERT_TRUE(provider.wait_for_requests(1, 10));
  EXPECT_EQ(messages(0).back()["content"], "next");
  ASSERT_TRUE(s->wait_for("tokens  (", 10, mark)) << s->output().substr(mark);
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(PromptAtTerminal, HistoryRecallShowsWhatIsSent) {
  // The entries come from the file and from tasks sent in the session: the first prompt is the one
  // the editor draws before it has looked at the locale itself.
  for (bool from_file : {true, false}) {
    SCOPED_TRACE(from_file ? "entries from the file" : "entries sent as tasks");
    write_text(home / ".velkor_history", from_file ? "a short\nshort" : "");
    const std::size_t sent = provider.request_count(), tasks = from_file ? 1 : 3;
    for (std::size_t i = 0; i < tasks; ++i) provider.push(FakeResponse::text({kReply}));
    auto s = start({"--no-banner"}, kUtf8);
    if (!from_file) {
      send_task(*s, "a short");
      send_task(*s, "short");
    }
    Screen screen(*s);
    ASSERT_TRUE(screen.wait_row("❯")) << screen.cursor_row();
    const std::pair<const char*, const char*> steps[] = {
        {"\x1b[A", "❯ short"}, {"\x1b[A", "❯ a short"}, {"\x1b[B", "❯ short"}};
    for (const auto& [key, shown] : steps) {
      s->type(key);
      ASSERT_TRUE(screen.wait_row(shown)) << shown << " / " << screen.cursor_row();
    }
    s->type("\r");
    ASSERT_TRUE(provider.wait_for_requests(sent + tasks, 10));
    EXPECT_EQ(provider.requests().back().json()["messages"].back()["content"], "short");
    ASSERT_TRUE(s->wait_for("tokens  (", 10, s->output().rfind("short")));
    s->line("/exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
}

TEST_F(PromptAtTerminal, HistoryOffersEachEntryOnce) {
  write_text(home / ".velkor_history", "/one-from-file\n/two-from-file");
  auto s = start({"--no-banner"}, kUtf8);
  for (const std::string command : {"/three", "/four"}) {
    std::size_t mark = s->mark();
    s->line(command);
    ASSERT_TRUE(s->wait_for("Unknown command: " + command, 10, mark));
    ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("Unknown command", mark)));
  }
  Screen screen(*s);
  ASSERT_TRUE(screen.wait_row("❯")) << screen.cursor_row();
  for (const char* shown : {"❯ /four", "❯ /three", "❯ /two-from-file", "❯ /one-from-file"}) {
    s->type("\x1b[A");
    ASSERT_TRUE(screen.wait_row(shown)) << shown << " / " << screen.cursor_row();
  }
  // One more Up finds nothing older: the line stays. The typed letter shows that the key was
  // handled before it.
  s->type("\x1b[AZ");
  ASSERT_TRUE(screen.wait_row("❯ /one-from-fileZ")) << screen.cursor_row();
  std::size_t mark = s->mark();
  s->type("\r");
  EXPECT_TRUE(s->wait_for("Unknown command: /one-from-fileZ", 10, mark));
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(PromptAtTerminal, NoStrayPromptAfterConfig) {
  auto s = start({"--no-banner"}, kUtf8);
  Screen screen(*s);
  ASSERT_TRUE(screen.wait_row("❯"));
  const int prompt_row = screen.model().cursor_y();
  std::size_t mark = s->mark();
  s->line("/config");
  ASSERT_TRUE(s->wait_for("patience_secs", 10, mark)) << s->output().substr(mark);
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("patience_secs", mark)));
  const ScreenModel& shown = screen.model();
  EXPECT_EQ(shown.row(prompt_row), "❯ /config");
  // The command's output opens with an empty line, where no second arrow stands.
  EXPECT_EQ(shown.row(prompt_row + 1), "");
  EXPECT_EQ(shown.row(prompt_row + 2), "  Config");
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

// Waits until the file at `path` holds `needle` `times` times, reading the session's terminal
// meanwhile; false on time-out.
bool wait_for_file(PtySession& s, const std::string& path, const std::string& needle,
                   std::size_t times = 1) {
  return s.wait_until([&] { return count_of(read_text(path), needle) >= times; });
}

TEST_F(PromptAtTerminal, PlainReadingEndOfInputEndsTheBlockOnly) {
  provider.push(FakeResponse::text({kReply}));
  provider.push(FakeResponse::text({kReply}));
  const std::string out = home / "out.txt";
  PtySession s({project.path(), "--no-banner"}, env(), kCols, "", out);
  ASSERT_TRUE(wait_for_file(s, out, "❯")) << read_text(out);
  s.line("\"\"\"");
  ASSERT_TRUE(wait_for_file(s, out, "  … ")) << read_text(out);
  s.line("first line");
  ASSERT_TRUE(wait_for_file(s, out, "  … ", 2)) << read_text(out);
  s.line("second line");
  ASSERT_TRUE(wait_for_file(s, out, "  … ", 3)) << read_text(out);
  s.ctrl_d();  // ends the block
  ASSERT_TRUE(provider.wait_for_requests(1, 10));
  EXPECT_EQ(messages(0).back()["content"], "first line\nsecond line");
  // The next prompt waits for the next line instead of taking the same end of input.
  ASSERT_TRUE(wait_for_file(s, out, "❯", 2)) << read_text(out);
  s.line("second task");
  ASSERT_TRUE(provider.wait_for_requests(2, 10)) << read_text(out);
  EXPECT_EQ(messages(1).back()["content"], "second task");
  ASSERT_TRUE(wait_for_file(s, out, "❯", 3)) << read_text(out);
  s.ctrl_d();  // at the prompt: the session ends
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(read_text(out).find("Goodbye"), std::string::npos);
}

TEST_F(PromptAtTerminal, BannerWarnsWhenTheActiveProviderHasNoKey) {
  const struct {
    const char* keys;
    bool warned;
  } cases[] = {
      {R"({"openai": "sk-other"})", true},
      {R"({"openai": "sk-other", "_active_provider": "openai"})", false},
      {R"({"openrouter": "test-key"})", false},
      {R"({"_active_provider": "groq"})", true},
  };
  for (const auto& c : cases) {
    write_text(home / ".velkor_keys", c.keys);
    auto s = start({});
    EXPECT_EQ(s->output().find("No AI provider found") != std::string::npos, c.warned)
        << c.keys << "\n"
        << s->output();
    s->line("/exit");
    EXPECT_EQ(s->wait_exit(), 0) << c.keys;
  }
}

}  // namespace
}  // namespace velkor::test
