#include "agent/terminal_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "agent_fixture.h"
#include "ansi_template.h"
#include "term/style.h"
#include "test_support.h"
#include "tools/builtin_tools.h"

namespace velkor {
namespace {

using test::ansi;

ProviderNotice notice(ProviderNotice::Kind kind, double wait = 0) {
  ProviderNotice n;
  n.kind = kind;
  n.wait_secs = wait;
  return n;
}

ProviderNotice retry(int status, double wait, int attempt, int max_retries) {
  ProviderNotice n = notice(ProviderNotice::Kind::retrying, wait);
  n.status = status;
  n.attempt = attempt;
  n.max_retries = max_retries;
  return n;
}

TEST(ProviderNotices, PrintedAsTheUserKnowsThem) {
  using Kind = ProviderNotice::Kind;
  ProviderNotice key = notice(Kind::key_not_sent);
  key.provider = "openrouter";
  struct Case {
    ProviderNotice notice;
    std::string want;
  } cases[] = {
      {notice(Kind::stalled), "\n«93»  ⚠  Stream stalled — working with partial response«0»\n"},
      {notice(Kind::connection_lost),
       "\n«93»  ⚠  Connection lost — working with partial response«0»\n"},
      // Without a spinner drawing, a retry's wait is one line.
      {retry(429, 4, 1, 2), "«93»  ⟳ 429 from the provider — retrying in 4 s (1/2)«0»\n"},
      {retry(503, 0.2, 2, 2), "«93»  ⟳ 503 from the provider — retrying in 1 s (2/2)«0»\n"},
      {retry(0, 0.5, 1, 5), "«93»  ⟳ network error — retrying in 1 s (1/5)«0»\n"},
      {key,
       "«93»  ⚠  The openrouter key holds a control character and is not sent; set it again with "
       "/key«0»\n"},
  };
  for (const auto& k : cases) {
    CaptureOutput out;
    print_provider_notice(k.notice);
    EXPECT_EQ(out.text(), ansi(k.want));
  }
}

// Every write, kept safely against the drawing thread.
class Writes {
 public:
  Writes() {
    previous_ = set_output_sink([this](std::string_view s) {
      std::lock_guard lock(mu_);
      text_.append(s);
    });
  }
  ~Writes() { set_output_sink(std::move(previous_)); }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  // Waits (up to 5 s) until `what` has been written after byte `from`.
  bool wait_for(const std::string& what, std::size_t from = 0) {
    for (int i = 0; i < 500; ++i) {
      if (text().find(what, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::string text_;
  OutputSink previous_;
};

TEST(ProviderNotices, ARetryCountsDownOnTheSpinnerLineThatDraws) {
  test::ScopedEnv cols("COLUMNS", "100");
  Writes writes;
  auto now = std::make_shared<std::atomic<double>>(500.0);
  Spinner spinner("Velkor", 1);  // patience is over at once: the countdown still wins
  spinner.set_frames(true);
  spinner.set_clock([now] { return now->load(); });
  spinner.start();
  show_provider_notice(retry(429, 3, 1, 2), &spinner);
  const std::string tail = "«93»  ⟳ 429 from the provider — retrying in ";
  ASSERT_TRUE(writes.wait_for(ansi(tail + "3 s (1/2)«0»"))) << writes.text();
  now->store(501.2);
  ASSERT_TRUE(writes.wait_for(ansi(tail + "2 s (1/2)«0»"))) << writes.text();
  now->store(502.9);
  ASSERT_TRUE(writes.wait_for(ansi(tail + "1 s (1/2)«0»"))) << writes.text();
  // Once the wait is over the line shows what it showed before.
  now->store(503);
  std::size_t from = writes.text().size();
  ASSERT_TRUE(writes.wait_for(Spinner::PATIENCE_MSGS[0], from)) << writes.text();
  spinner.stop();
  EXPECT_EQ(writes.text().find("\n"), writes.text().size() - 1);  // no line of its own
}

class Display : public test::AgentTest {};

TEST_F(Display, ToolLinesUseTheWidthTheRowAndTheSetting) {
  test::ScopedEnv narrow("COLUMNS", "30");
  agent.settings.tool_collapse_lines = 2;
  TerminalDisplay display(agent);
  ToolCall call{"c1", "read_file", Json{{"path", "src/app/main.c"}}};
  const ToolRow* row = builtin_tools().find("read_file");
  TR result(true, "a\nb\nc");
  display.on(ToolStarted{&call, row});
  const std::size_t started = out.text().size();
  display.on(ToolFinished{&call, &result, 0.5});
  EXPECT_EQ(out.text().substr(0, started), ansi("«90»  «0»«96»«1»📄 Read        «0»«90»src«0»\n"));
  // The spinner's last frame and status come between; the result block ends the output.
  EXPECT_TRUE(out.text().ends_with(
      ansi("«92»  ✓«0»«90»  0.50s«0»  «90»a«0»\n"
           "«90»           «0»«90»b«0»\n"
           "«90»           ··· 1 more lines  «0»«2»«90»(use /last to view full output)«0»\n\n")))
      << out.text();
}

TEST_F(Display, DeclinedAndDeniedCallsAreSaidInBothForms) {
  ToolCall call{"c1", "delete_path", Json{{"path", "x"}}};
  for (auto form : {TerminalDisplay::Form::full, TerminalDisplay::Form::notices_only}) {
    TerminalDisplay display(agent, form);
    out.clear();
    display.on(ToolDenied{&call, "User declined.", "user", "", ""});
    display.on(ToolDenied{&call, "denied by policy: \x1b[2J", "a check", "", ""});
    display.on(ToolDenied{&call, "denied by .velkor/rules.json:4: no", ".velkor/rules.json:4",
                          "denied by .velkor/rules.json:4", "keep \x1b[2Jthe tree"});
    display.on(ToolDenied{&call, "denied by ~/.velkor_rules.json:2", "~/.velkor_rules.json:2",
                          "denied by ~/.velkor_rules.json:2", ""});
    display.on(ToolDenied{&call, "denied by policy: needs approval", "needs approval",
                          "needs approval", "delete_path cannot be undone"});
    display.on(
        Noted{"  ✓ Allowed from now on: run_command git status (.velkor/rules.local.json:3)"});
    EXPECT_EQ(out.text(), ansi("«93»  Skipped.«0»\n"
                               "«91»  ✗ denied by a check«0»«90»  denied by policy: ^[[2J«0»\n"
                               "«91»  ✗ denied by .velkor/rules.json:4«0»"
                               "«90»  keep ^[[2Jthe tree«0»\n"
                               "«91»  ✗ denied by ~/.velkor_rules.json:2«0»\n"
                               "«91»  ✗ needs approval«0»«90»  delete_path cannot be undone«0»\n"
                               "«92»  ✓ Allowed from now on: run_command git status "
                               "(.velkor/rules.local.json:3)«0»\n"));
  }
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A file or a pipe (colours forced or not): a preface, a tool call and the answer, each written
// once, with nothing drawn over and no spinner line.
TEST_F(Display, PlainFormWritesEachReplyOnceAndDrawsNothingOver) {
  for (auto style : {OutputStyle::plain, OutputStyle::colours_only}) {
    test::ScopedOutputStyle scoped(style);
    agent.events = std::make_shared<TerminalDisplay>(agent, TerminalDisplay::Form::plain);
    model.push({{"Let me read ", "the notes first.\n"},
                {ToolCall{"c1", "read_file", Json{{"path", "notes.txt"}}}},
                "",
                false,
                "tool_calls"});
    model.push(test::ScriptedReply::pieces_of(
        {"## Answer\n", "The notes say **hello** and `x*y`.", " That is all they hold."}));
    out.clear();
    agent.chat("read the notes");
    const std::string text = out.text();
    const std::string plain = strip_ansi(text);
    EXPECT_EQ(count_of(plain, "Let me read the notes first."), 1u) << plain;
    // Without colours a code span keeps its backticks; with them it has its background.
    const std::string span = style == OutputStyle::plain ? "`x*y`" : " x*y ";
    EXPECT_EQ(count_of(plain, "The notes say hello and " + span + ". That is all they hold."), 1u)
        << plain;
    EXPECT_EQ(count_of(plain, "╭─ ◈ Velkor ─"), 2u) << plain;
    EXPECT_NE(plain.find("  ▸ Answer\n"), std::string::npos);
    EXPECT_NE(plain.find("  📄 Read        notes.txt\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("  ✓  0.0"), std::string::npos) << plain;
    EXPECT_NE(plain.find("s  ran read_file\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("  ctx ░░░░░░░░░░░░░░░░░░░░  ~"), std::string::npos) << plain;
    // No spinner: neither frames nor their final lines.
    for (const char* spun : {"Velkor  done", "tool(s)", "   Read  ", "⠋"})
      EXPECT_EQ(plain.find(spun), std::string::npos) << spun;
    for (const std::string& control : {HIDE, SHOW, CL, UP1})
      EXPECT_EQ(text.find(control), std::string::npos);
    if (style == OutputStyle::plain)
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    else
      EXPECT_NE(text.find(c(bCYN, BOLD, "  ▸ Answer")), std::string::npos) << text;
  }
}

// A reply that never comes whole is not lost: what had streamed is written before the error or
// the interruption.
TEST_F(Display, PlainFormKeepsWhatStreamedOfAReplyThatBroke) {
  test::ScopedOutputStyle plain(OutputStyle::plain);
  agent.events = std::make_shared<TerminalDisplay>(agent, TerminalDisplay::Form::plain);
  model.push({{"Half of ", "an \x1b[2Janswer\n"}, {}, "HTTP 500: down", false, ""});
  model.push({{"Partly ", "<tool_call>{\"name\": \"x\"}"}, {}, "", true, ""});
  agent.chat("first");
  EXPECT_EQ(out.text(), "Half of an ^[[2Janswer\n\n  Error: HTTP 500: down\n");
  out.clear();
  agent.chat("second");
  // Tool-call markup is never shown, in part or whole.
  EXPECT_EQ(out.text(), "Partly \n  ⚠  Interrupted.\n");
}

// What an automatic compaction did, in both forms: the line with the figures and the record, or
// the warning; the record's name and the error come from outside and get stand-ins.
TEST_F(Display, CompactionIsToldInOneLine) {
  CompactionEnded done;
  done.messages = 182;
  done.tokens_before = 41200;
  done.tokens_after = 6300;
  done.record = "/h/.velkor_sessions/.compactions/20250307-140501.md";
  CompactionEnded no_record = done;
  no_record.record = "";
  no_record.record_error = "[Errno 28] No space left on device: '/h/\x1b'";
  CompactionEnded failed;
  failed.error = "HTTP 500: \x1b[2J";
  struct Case {
    CompactionEnded ended;
    std::string line;
  } cases[] = {
      {done,
       "«90»  ◦ Compacted 182 messages into a summary (41,200 → 6,300 tokens); /history shows it; "
       "what was dropped: /h/.velkor_sessions/.compactions/20250307-140501.md«0»\n"},
      {no_record,
       "«90»  ◦ Compacted 182 messages into a summary (41,200 → 6,300 tokens); /history shows it; "
       "no record of what was dropped ([Errno 28] No space left on device: '/h/^[')«0»\n"},
      {failed,
       "«93»  ⚠  Compaction failed (HTTP 500: ^[[2J); the conversation is kept and long tool "
       "results are cut instead«0»\n"},
  };
  for (const auto& k : cases) {
    TerminalDisplay display(agent, TerminalDisplay::Form::notices_only);
    out.clear();
    display.on(CompactionStarted{182, 41200, 48000});
    display.on(k.ended);
    EXPECT_EQ(out.text(), ansi(k.line));
  }
}

}  // namespace
}  // namespace velkor
