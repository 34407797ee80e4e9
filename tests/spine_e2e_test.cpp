// The whole program at a terminal: start-up, the main loop, turns against the scripted provider,
// slash dispatch, interrupts and the exit paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "ansi_template.h"
#include "pty_fixture.h"
#include "pty_screen.h"

namespace velkor::test {
namespace {

const std::string kCL = "\r\x1b[2K";
const std::string kUP1 = "\x1b[1A";

class Spine : public PtyFixture {};

TEST_F(Spine, BannerAndMemoryLineAtStartUp) {
  write_text(project / ".velkor_memory", "a\nb\n");
  auto s = start({});
  EXPECT_TRUE(s->wait_for("Project memory loaded (3 lines)"));
  EXPECT_NE(s->output().find("◦ mem"), std::string::npos);
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Spine, StreamedReplyIsErasedAndRenderedWithHeaderAndContextBar) {
  provider.push(FakeResponse::text(
      {"Hello", " **world**, here is", " a reply long enough\n", "to avoid the nudge."}));
  auto s = start();
  s->line("say hello");
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  const std::string& out = s->output();
  EXPECT_NE(out.find(" ◈ Velkor "), std::string::npos);
  // The raw echo, then its erasure (one line feed: one line up), then the rendered text.
  auto echo = out.find("\x1b[97m **world**, here is\x1b[0m");
  ASSERT_NE(echo, std::string::npos);
  auto erase = out.find(kCL + kUP1 + kCL, echo);
  ASSERT_NE(erase, std::string::npos);
  auto rendered = out.find("world", erase);
  ASSERT_NE(rendered, std::string::npos);
  EXPECT_LT(rendered, out.find("  ctx ", erase));
  EXPECT_NE(out.find(" / 256,000 tokens  ("), std::string::npos);
  Json sent = messages(0);
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_EQ(sent[1]["content"], "say hello");
  // Ctrl+D typed ahead of the prompt would be taken by the terminal's cooked mode: wait for it.
  ASSERT_TRUE(s->wait_for(kPrompt, 10, out.find("tokens  (")));
  s->ctrl_d();
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Spine, AReplyEndingInALineFeedIsShownOnce) {
  // The answer alone, and a preface before a tool call: both end in a line feed, which leaves the
  // cursor on a row below the echo that the erase must count.
  const std::string answer = "A one-line answer that is long enough to need no nudge.";
  const std::string preface = "Let me read the notes before I answer that one.";
  write_text(project / "notes.txt", "alpha\n");
  provider.push(FakeResponse::text({answer + "\n"}));
  provider.push(FakeResponse::stream(
      {FakeResponse::content_delta(preface + "\n"),
       FakeResponse::tool_call_delta(0, "call_1", "read_file", R"({"path": "notes.txt"})"),
       FakeResponse::finish("tool_calls")}));
  provider.push(FakeResponse::text({"The notes hold one word, alpha, and nothing else."}));
  auto s = start();
  PtyScreen screen(*s, 100);
  for (const std::string task : {"first", "second"}) {
    std::size_t mark = s->mark();
    s->line(task);
    ASSERT_TRUE(s->wait_for("tokens  (", 20, mark)) << s->output().substr(mark);
    ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("tokens  (", mark)));
  }
  EXPECT_EQ(screen.rows_showing(answer), 1) << screen.dump();
  EXPECT_EQ(screen.rows_showing(preface), 1) << screen.dump();
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Spine, AReplyThatIsAllPlanningIsShownUnfolded) {
  std::string reply = "## Approach\n";
  for (int i = 1; i <= 9; ++i) reply += "- look at part " + std::to_string(i) + " of the code\n";
  provider.push(FakeResponse::text({reply}));
  auto s = start();
  PtyScreen screen(*s, 100);
  s->line("how would you go about it?");
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("tokens  (")));
  EXPECT_EQ(screen.rows_showing("▸ Approach"), 1) << screen.dump();
  for (int i = 1; i <= 9; ++i)
    EXPECT_EQ(screen.rows_showing("◆ look at part " + std::to_string(i) + " "), 1) << screen.dump();
  EXPECT_EQ(screen.rows_showing("/think to expand"), 0) << screen.dump();
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Spine, ToolRoundRunsTheToolAndSendsItsResultBack) {
  write_text(project / "notes.txt", "alpha\n");
  provider.push(FakeResponse::tool_call("read_file", Json{{"path", "notes.txt"}}, "call_7"));
  provider.push(FakeResponse::text({"The file holds the single word alpha, as expected here."}));
  auto s = start();
  s->line("what is in notes.txt?");
  ASSERT_TRUE(s->wait_for("as expected here")) << s->output();
  ASSERT_TRUE(provider.wait_for_requests(2, 5));
  Json second = messages(1);
  ASSERT_GE(second.size(), 4u);
  const Json& call = second[second.size() - 2];
  EXPECT_EQ(call["role"], "assistant");
  EXPECT_EQ(call["tool_calls"][0]["id"], "call_7");
  EXPECT_EQ(call["tool_calls"][0]["function"]["arguments"], "{\"path\": \"notes.txt\"}");
  const Json& result = second.back();
  EXPECT_EQ(result["role"], "tool");
  EXPECT_EQ(result["tool_call_id"], "call_7");
  EXPECT_EQ(result["content"], "alpha\n");
  EXPECT_NE(s->output().find("notes.txt"), std::string::npos);
  s->line("/quit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Spine, ACollapsedResultPointsAtLastWhichPagesTheWholeOutput) {
  std::string lines;
  for (int i = 1; i <= 20; ++i) lines += "line " + std::to_string(i) + "\n";
  write_text(project / "long.txt", lines);
  provider.push(FakeResponse::tool_call("read_file", Json{{"path", "long.txt"}}, "call_1"));
  provider.push(FakeResponse::text({"The file counts from one to twenty, a line for each."}));
  auto s = start({"--no-banner"}, {{"PAGER", "sed s/^/paged:/"}});
  s->line("read long.txt");
  ASSERT_TRUE(s->wait_for("(use /last to view full output)")) << s->output();
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("tokens  (")));
  std::size_t mark = s->mark();
  s->line("/last");
  ASSERT_TRUE(s->wait_for("paged:line 20", 10, mark)) << s->output().substr(mark);
  EXPECT_NE(s->output().find("paged:line 1\r\n", mark), std::string::npos);
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("paged:line 20", mark)));
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Spine, ShortReplyIsNudgedOnceOnly) {
  provider.push(FakeResponse::text({"Done."}));
  provider.push(FakeResponse::text({"Still short."}));
  auto s = start();
  s->line("do it");
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  EXPECT_EQ(count_of(s->output(), "Response too short — retrying with a nudge…"), 1u);
  Json second = messages(1);
  EXPECT_EQ(second[second.size() - 2]["content"], "Done.");
  EXPECT_EQ(second.back()["content"],
            "Your last response was very short. Please be thorough and use tools if needed.");
  EXPECT_EQ(provider.request_count(), 2u);
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Spine, DeclinedDeleteIsSkippedAndReportedToTheModel) {
  write_text(project / "keep.txt", "x");
  provider.push(FakeResponse::tool_call("delete_path", Json{{"path", "keep.txt"}}, "call_d"));
  provider.push(FakeResponse::text({"Understood, the file stays where it is for now."}));
  auto s = start();
  s->line("delete keep.txt");
  ASSERT_TRUE(s->wait_for("Confirm? [")) << s->output();
  // The question, byte for byte: its first lines written out, then its last one as the editable
  // prompt (the line editor switches bracketed paste on in between).
  EXPECT_NE(s->output().find(ansi("«93»«1»\r\n  ⚠  Destructive: «0»«91»«1»delete_path«0»«90»  "
                                  "keep.txt\r\n")),
            std::string::npos)
      << s->output();
  EXPECT_NE(s->output().find(
                ansi("«0»«90»  Confirm? "
                     "[«0»«92»y«0»«90»/«0»«91»N«0»«90»/«0»«92»a«0»«90»/«0»«91»d«0»«90»] «0»")),
            std::string::npos)
      << s->output();
  s->line("n");
  ASSERT_TRUE(s->wait_for("Skipped."));
  ASSERT_TRUE(s->wait_for("stays where it is"));
  EXPECT_TRUE(std::filesystem::exists(project / "keep.txt"));
  EXPECT_EQ(messages(1).back()["content"], "User declined.");
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Spine, CtrlCAtTheConfirmationDeclinesAndCtrlCAtThePromptGivesAFreshPrompt) {
  write_text(project / "keep.txt", "x");
  provider.push(FakeResponse::tool_call("delete_path", Json{{"path", "keep.txt"}}, "call_d"));
  provider.push(FakeResponse::text({"The file was kept because the deletion was declined."}));
  auto s = start();
  s->line("delete keep.txt");
  ASSERT_TRUE(s->wait_for("Confirm? [")) << s->output();
  s->ctrl_c();
  ASSERT_TRUE(s->wait_for("Skipped."));
  ASSERT_TRUE(s->wait_for("deletion was declined"));
  EXPECT_TRUE(std::filesystem::exists(project / "keep.txt"));
  EXPECT_EQ(messages(1).back()["content"], "User declined.");
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("deletion was declined")));
  std::size_t mark = s->mark();
  s->type("half typed");
  s->ctrl_c();
  ASSERT_TRUE(s->wait_for(kPrompt, 10, mark)) << s->output().substr(mark);
  EXPECT_EQ(s->output().find("Interrupted", mark), std::string::npos);
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(provider.request_count(), 2u);
}

TEST_F(Spine, ErrorReplyEndsTheTurnWithItsMessage) {
  provider.push(FakeResponse::error(500, "{\"error\": \"boom\"}"));
  auto s = start();
  s->line("anything");
  ASSERT_TRUE(s->wait_for("  Error: HTTP 500: ")) << s->output();
  EXPECT_TRUE(s->wait_for(kPrompt, 10, s->output().find("Error: HTTP 500")));
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Spine, CtrlCDuringAStreamEndsTheTurnAndReturnsToThePrompt) {
  FakeResponse stalled = FakeResponse::text({"partial answer"});
  stalled.ending = FakeResponse::Ending::stall;
  stalled.chunks.resize(1);  // no finish, no [DONE]
  provider.push(stalled);
  provider.push(FakeResponse::text({"A second answer that is long enough to stand."}));
  auto s = start();
  s->line("start");
  ASSERT_TRUE(s->wait_for("partial answer")) << s->output();
  std::size_t mark = s->mark();
  s->ctrl_c();
  ASSERT_TRUE(s->wait_for(kPrompt, 10, mark)) << s->output().substr(mark);
  // The conversation goes on: the next task reaches the provider with both user messages.
  s->line("again");
  ASSERT_TRUE(s->wait_for("long enough to stand")) << s->output().substr(mark);
  Json second = messages(1);
  EXPECT_EQ(second[1]["content"], "start");
  EXPECT_EQ(second[2]["content"], "again");
  s->line("/EXIT");
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_NE(s->output().find("\x1b[?25h"), std::string::npos);
}

TEST_F(Spine, ExitWordsAndEndOfInputPrintTheGoodbye) {
  for (std::string how : {"/EXIT", "/Quit now", "ctrl-d"}) {
    auto s = start();
    if (how == "ctrl-d")
      s->ctrl_d();
    else
      s->line(how);
    EXPECT_EQ(s->wait_exit(), 0) << how;
    EXPECT_NE(s->output().find("turns"), std::string::npos) << how;
  }
}

TEST_F(Spine, DispatchOfPlainWordsUnknownCommandsAndBang) {
  provider.push(FakeResponse::text({"You said exit, which is not a command without its slash."}));
  auto s = start();
  s->line("exit");
  ASSERT_TRUE(s->wait_for("not a command without")) << s->output();
  EXPECT_EQ(messages(0).back()["content"], "exit");
  s->line("/");
  EXPECT_TRUE(s->wait_for("Unknown command: /  · /help")) << s->output();
  s->line("/list");
  EXPECT_TRUE(s->wait_for("Unknown command: /list  · /help")) << s->output();
  s->line("!");
  EXPECT_TRUE(s->wait_for("Usage: /run <command>")) << s->output();
  std::size_t mark = s->mark();
  s->line("!echo bang-$((6*7))");
  EXPECT_TRUE(s->wait_for("bang-42", 10, mark)) << s->output();
  s->line("  /help  ");
  EXPECT_TRUE(s->wait_for("Velkor Commands")) << s->output();
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Spine, HistoryIsWrittenAndReadBackTrimmed) {
  {
    auto s = start();
    s->line("/config   ");
    ASSERT_TRUE(s->wait_for("patience_secs"));
    s->line("/exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
  EXPECT_EQ(read_text(home / ".velkor_history"), "/config   \n/exit");
  auto s = start();
  std::size_t mark = s->mark();
  // Up twice: the older entry, trimmed on loading. Readline redraws only what changed after the
  // "/" that "/exit" and "/config" share.
  s->type("\x1b[A\x1b[A");
  EXPECT_TRUE(s->wait_for("config", 10, mark));
  s->type("\x15/exit\r");  // clear the line, then exit
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(read_text(home / ".velkor_history"), "/config\n/exit\n/exit");
}

TEST_F(Spine, NonInteractiveCourses) {
  RunResult missing = run({"/no/such/dir", "-p", "x"}, std::nullopt);
  EXPECT_EQ(missing.status, 1);
  // Standard output is a pipe: plain text.
  EXPECT_EQ(missing.out, "Error: '/no/such/dir' is not a directory.\n");

  provider.push(FakeResponse::text({"One-shot answer, long enough to need no nudge at all."}));
  RunResult one = run({project.path(), "--no-banner", "-p", "task one"}, std::string("ignored"));
  EXPECT_EQ(one.status, 0);
  EXPECT_NE(one.out.find("long enough to need no nudge"), std::string::npos);
  EXPECT_EQ(messages(0).back()["content"], "task one");

  provider.push(FakeResponse::text({"Piped answer, also long enough to need no nudge."}));
  std::string task(90, 'p');
  RunResult piped = run({project.path()}, "  " + task + "\n");
  EXPECT_EQ(piped.status, 0);
  EXPECT_NE(piped.out.find("◦ piped input: " + std::string(80, 'p') + "..."), std::string::npos);
  EXPECT_EQ(messages(1).back()["content"], task);

  RunResult empty = run({project.path(), "--no-banner"}, std::string(" \n\t"));
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(provider.request_count(), 2u);
}

TEST_F(Spine, PipedRunDeniesEveryDestructiveCall) {
  write_text(project / "a.txt", "a");
  write_text(project / "b.txt", "b");
  FakeResponse calls = FakeResponse::stream({
      FakeResponse::tool_call_delta(0, "c1", "delete_path", "{\"path\": \"a.txt\"}"),
      FakeResponse::tool_call_delta(1, "c2", "move_path",
                                    "{\"src\": \"b.txt\", \"dest\": \"c.txt\"}"),
      FakeResponse::finish("tool_calls"),
  });
  provider.push(calls);
  provider.push(FakeResponse::text({"Nothing was changed, both calls were declined."}));
  RunResult r = run({project.path(), "--no-banner"}, std::string("clean up"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count_of(r.out, "✗ needs approval"), 2u);
  // A task never waits: nothing was asked.
  EXPECT_EQ(r.out.find("Confirm?"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(project / "a.txt"));
  EXPECT_TRUE(std::filesystem::exists(project / "b.txt"));
  Json second = messages(1);
  EXPECT_EQ(second[second.size() - 1]["content"], "denied by policy: needs approval");
  EXPECT_EQ(second[second.size() - 2]["content"], "denied by policy: needs approval");
}

}  // namespace
}  // namespace velkor::test
