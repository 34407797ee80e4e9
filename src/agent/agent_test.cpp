#include "agent/agent.h"

#include <gtest/gtest.h>

#include "agent/context.h"
#include "agent/model_job.h"
#include "agent/terminal_display.h"
#include "agent_fixture.h"
#include "fake_provider.h"
#include "platform/interrupt.h"
#include "screen_model.h"
#include "scripted_client.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::msg;

TEST(Context, EstimateCountsContentCharactersOnly) {
  Json list = Json::array({msg("user", "abcd"), msg("assistant", nullptr), Json{{"role", "tool"}},
                           msg("user", "h\xC3\xA9llo!!!")});
  EXPECT_EQ(_estimate_tokens(list), 3);
}

TEST(Context, PruningCutsLongToolResultsOnlyPastThreeQuarters) {
  const std::string big(768000, 'u');
  Json under =
      Json::array({msg("user", std::string(767399, 'u')), msg("tool", std::string(600, 't'))});
  EXPECT_EQ(_prune_if_needed(under, 256000), under);
  Json over =
      Json::array({msg("user", big), msg("tool", std::string(500, 'a')),
                   msg("tool", std::string(501, 'b')), msg("assistant", std::string(900, 'c'))});
  over[2]["tool_call_id"] = "t1";
  Json pruned = _prune_if_needed(over, 256000);
  EXPECT_EQ(pruned[1]["content"], std::string(500, 'a'));
  EXPECT_EQ(pruned[2]["content"], std::string(200, 'b') + "\n...[pruned]");
  EXPECT_EQ(pruned[2]["tool_call_id"], "t1");
  EXPECT_EQ(pruned[3]["content"], std::string(900, 'c'));
  EXPECT_EQ(over[2]["content"], std::string(501, 'b'));  // the original list is untouched
}

TEST(Context, RequestForEqualsThePrunedJoinOfHeadAndConversation) {
  const Json head = Json::array({msg("system", "You are a helper.")});
  Json parts = Json::array({Json{{"type", "text"}, {"text", std::string(600, 'p')}}});
  Json tool_parts{{"role", "tool"}, {"tool_call_id", "t2"}, {"content", parts}};
  Json long_tool{{"role", "tool"}, {"content", std::string(700, 'x')}, {"tool_call_id", "t1"}};
  for (std::size_t fill : {std::size_t{1000}, std::size_t{768000}}) {
    SCOPED_TRACE(fill);
    const Conversation conversation(
        Json::array({msg("user", std::string(fill, 'u')), long_tool, tool_parts,
                     Json{{"role", "tool"}}, msg("tool", "short")}));
    Json joined = head;
    for (const auto& m : conversation) joined.push_back(m);
    const Request sent = request_for(head, conversation, 256000);
    const Json request = sent.messages().to_json();
    EXPECT_EQ(request, _prune_if_needed(joined, 256000));
    // Written straight into a body, member order too.
    std::string body;
    append_wire(body, sent.messages());
    EXPECT_EQ(body, dump_wire(_prune_if_needed(joined, 256000)));
    EXPECT_EQ(request[2]["content"] != long_tool["content"], fill > 1000);
    EXPECT_EQ(sent.tokens(), _estimate_tokens(request));
    // What is not cut is the conversation's own message, not a copy.
    EXPECT_EQ(&sent.messages()[1], &conversation[0]) << "copied";
  }
}

// The bar and /context measure a request without building it: the same figure as the list sent.
TEST(Context, MeasuringARequestAgreesWithTheRequestForEachWindow) {
  const Json head = Json::array({msg("system", std::string(2000, 's'))});
  for (long window : {8192L, 128000L, 256000L}) {
    for (std::size_t fill : {std::size_t{100}, std::size_t{30000}, std::size_t{900000}}) {
      SCOPED_TRACE(std::to_string(window) + " " + std::to_string(fill));
      const Conversation conversation(
          Json::array({msg("user", "go"), msg("tool", std::string(fill, 't')),
                       msg("tool", std::string(501, 'u')), msg("tool", "short")}));
      const Json sent = request_for(head, conversation, window).messages().to_json();
      const RequestSize size = measure_request(head, conversation, window);
      EXPECT_EQ(size.tokens, _estimate_tokens(sent));
      std::size_t cut = 0;
      for (const auto& m : sent) cut += content_text(m).ends_with("\n...[pruned]") ? 1 : 0;
      EXPECT_EQ(size.results_cut, cut);
      // Cutting starts at three quarters of the window.
      EXPECT_EQ(cut != 0,
                (2000 + 2 + fill + 501 + 5) / 4 >= static_cast<std::size_t>(window) * 3 / 4);
    }
  }
}

class AgentTurn : public test::AgentTest {
 protected:
};

const std::string kLongEnough = "A reply that is long enough to pass without a nudge.";

std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(AgentTurn, ControlCharactersOfAReplyAreShownAsStandIns) {
  // The escape sequences arrive split across pieces, and so does a two-byte character.
  model.push(test::ScriptedReply::pieces_of({"A reply that is long enough \x1b]0;t",
                                             "itle\x07 to pass \xC3",
                                             "\xA9 \r\xC2\x9B"
                                             "2J ok."}));
  TurnResult r = agent.chat("hi");
  EXPECT_EQ(r.text,
            "A reply that is long enough \x1b]0;title\x07 to pass \xC3\xA9 \r\xC2\x9B"
            "2J ok.");
  const std::string shown = out.text();
  EXPECT_EQ(shown.find("\x1b]"), std::string::npos);
  EXPECT_EQ(shown.find('\x07'), std::string::npos);
  EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos);
  EXPECT_EQ(shown.find("\xEF\xBF\xBD"), std::string::npos);  // no replacement character
  // Both the echo (in pieces, each in its colour) and the rendered reply carry the stand-ins.
  const std::string plain = strip_ansi(shown);
  EXPECT_EQ(count_of(plain, "^[]0;title^G"), 2u) << shown;
  EXPECT_EQ(count_of(plain, "\xC3\xA9 ^M<U+009B>2J"), 2u) << shown;
  EXPECT_EQ(agent.messages.back()["content"], r.text);  // the conversation keeps the original
}

TEST_F(AgentTurn, EchoEraseCountsWrappedRows) {
  test::ScopedEnv narrow("COLUMNS", "40");
  // 100 characters: three rows at 40 columns, then one more line.
  model.push(test::ScriptedReply::text(std::string(100, 'x') + "\nand a second line here."));
  agent.chat("hi");
  const std::string erase = CL + UP1 + CL + UP1 + CL + UP1 + CL;
  EXPECT_NE(out.text().find(erase), std::string::npos);
  EXPECT_EQ(out.text().find(erase + UP1), std::string::npos);
}

// Rows of the screen that the captured output draws and that show `needle`. A terminal's output
// mode starts every line feed with a carriage return; the capture does not.
int rows_showing(const std::string& output, const std::string& needle) {
  test::ScreenModel screen(100);
  for (char ch : output) screen.feed(ch == '\n' ? std::string("\r\n") : std::string(1, ch));
  int n = 0;
  for (int r = 0; r < screen.rows(); ++r)
    if (screen.row(r).find(needle) != std::string::npos) ++n;
  return n;
}

TEST_F(AgentTurn, AStalledStreamLeavesItsWarningAndTheRenderedPartOnly) {
  // The real client, so that the warning is the one it prints below the echo.
  FakeProvider server;
  server.start();
  test::write_text(home / ".velkor_keys", R"({"openrouter": "test-key"})");
  test::ScopedEnv url("VELKOR_API_URL", server.url());
  auto client = std::make_shared<ProviderClient>();
  client->options.stall_timeout = 0.3;
  Agent stalling(project.path(), default_settings(), client);
  FakeResponse stalled = FakeResponse::text(
      {"The first sentence of a reply that stalls.\n", "Then more words that never end"});
  stalled.ending = FakeResponse::Ending::stall;
  stalled.chunks.resize(2);  // no finish, no [DONE]
  server.push(stalled);
  stalling.chat("hi");
  const std::string shown = out.text();
  EXPECT_EQ(rows_showing(shown, "The first sentence"), 1) << shown;
  EXPECT_EQ(rows_showing(shown, "never end"), 0) << shown;  // cut off, and its echo erased
  EXPECT_EQ(rows_showing(shown, "Stream stalled"), 1) << shown;
  EXPECT_EQ(rows_showing(shown, "response truncated"), 1) << shown;
}

TEST_F(AgentTurn, MarkupWithoutACallStillEndsTheEchoLine) {
  model.push(test::ScriptedReply::pieces_of(
      {"Let me look at it more closely now.", " <tool_call>{\"name\": \"nope\"}</tool_call>"}));
  agent.chat("hi");
  const std::string shown = out.text();
  auto echo_end = shown.find("closely now." + R);
  ASSERT_NE(echo_end, std::string::npos) << shown;
  EXPECT_EQ(shown.substr(echo_end + std::string("closely now.").size() + R.size(), 1), "\n");
}

// The echo searches only what is new for markup: an opening split between pieces still stops it.
TEST_F(AgentTurn, MarkupSplitBetweenPiecesStopsTheEcho) {
  for (const std::vector<std::string>& pieces :
       {std::vector<std::string>{"Let me look at it more closely now. <tool", "_call>secret"},
        std::vector<std::string>{"Let me look at it more closely now. <", "func", "tion=x>secret"},
        std::vector<std::string>{"Let me look at it more closely now. ", "<function=x>secret"}}) {
    out.clear();
    model.push(test::ScriptedReply::pieces_of(pieces));
    agent.chat("hi");
    // Each echoed piece is written whole in white.
    EXPECT_NE(out.text().find(bWHT + pieces.front() + R), std::string::npos) << out.text();
    EXPECT_EQ(out.text().find(bWHT + pieces.back() + R), std::string::npos) << out.text();
  }
}

TEST_F(AgentTurn, LastFoldedReplyIsKeptForExpanding) {
  std::string plan = "## Plan\n";
  for (int i = 1; i <= 8; ++i) plan += "- step " + std::to_string(i) + "\n";
  model.push(test::ScriptedReply::text(plan + "# Answer\nForty-two, as always."));
  agent.chat("hi");
  EXPECT_EQ(agent.last_folded_reply, plan + "# Answer\nForty-two, as always.");
  model.push(test::ScriptedReply::text(kLongEnough));
  agent.chat("again");
  EXPECT_EQ(agent.last_folded_reply, "");
}

TEST_F(AgentTurn, AnswerIsRenderedKeptAndReturned) {
  model.push(
      test::ScriptedReply::pieces_of({"A reply that is long ", "enough to pass without a nudge."}));
  TurnResult r = agent.chat("hi");
  EXPECT_EQ(r.outcome, TurnResult::Outcome::answered);
  EXPECT_EQ(r.text, kLongEnough);
  ASSERT_EQ(model.requests.size(), 1u);
  const test::SeenRequest& req = model.requests[0];
  EXPECT_TRUE(req.tools_offered);
  EXPECT_EQ(req.model, default_settings().model_id);
  EXPECT_EQ(req.max_tokens, 8192);
  ASSERT_EQ(req.messages.size(), 2u);
  EXPECT_EQ(req.messages[0]["role"], "system");
  EXPECT_EQ(req.messages[1], msg("user", "hi"));
  EXPECT_EQ(agent.messages, Json::array({msg("user", "hi"), msg("assistant", kLongEnough)}));
  EXPECT_NE(out.text().find(" ◈ Velkor "), std::string::npos);
  EXPECT_NE(out.text().find("  ctx "), std::string::npos);
  EXPECT_GT(agent.settings.session_input_tokens, 0);
  EXPECT_EQ(agent.settings.session_output_tokens, static_cast<long long>(kLongEnough.size() / 4));
}

TEST_F(AgentTurn, EmptyReplyPrintsOnlyTheContextBarAndKeepsAnEmptyAnswer) {
  model.push(test::ScriptedReply::text(""));
  agent.chat("hi");
  EXPECT_EQ(out.text().find(" ◈ Velkor "), std::string::npos);
  EXPECT_NE(out.text().find("  ctx "), std::string::npos);
  ASSERT_EQ(agent.messages.size(), 2u);
  EXPECT_EQ(agent.messages[1], msg("assistant", ""));
  EXPECT_EQ(agent.total_turns, 1);
}

TEST_F(AgentTurn, ContextBarIsFullAndRedPastTheWindow) {
  test::write_text(home / ".velkorrc", "compact_at=off\n");
  model.push(test::ScriptedReply::text(kLongEnough));
  agent.messages.push_back(msg("user", std::string(1100000, 'x')));
  agent.chat("more");
  EXPECT_NE(out.text().find(prog_bar(1.0, 20, bRED, bBLK)), std::string::npos);
  EXPECT_NE(out.text().find("tokens  (100%)"), std::string::npos);
}

TEST_F(AgentTurn, FailureAndInterruptEndTheTurnWithTheUserMessageKept) {
  model.push(test::ScriptedReply::failure("HTTP 500: boom"));
  TurnResult failed = agent.chat("one");
  EXPECT_EQ(failed.outcome, TurnResult::Outcome::failed);
  EXPECT_EQ(failed.error, "HTTP 500: boom");
  EXPECT_NE(out.text().find(c(bRED, "\n  Error: HTTP 500: boom")), std::string::npos);
  EXPECT_NE(out.text().find("error"), std::string::npos);

  model.push(test::ScriptedReply::ctrl_c());
  TurnResult stopped = agent.chat("two");
  EXPECT_EQ(stopped.outcome, TurnResult::Outcome::interrupted);
  EXPECT_NE(out.text().find("interrupted"), std::string::npos);
  EXPECT_EQ(agent.messages, Json::array({msg("user", "one"), msg("user", "two")}));
}

TEST_F(AgentTurn, ShortFirstReplyIsNudgedOnceAndTheNudgeStaysOutOfTheConversation) {
  model.push(test::ScriptedReply::text("Done."));
  model.push(test::ScriptedReply::text("Still short."));
  TurnResult r = agent.chat("task");
  EXPECT_EQ(r.text, "Still short.");
  ASSERT_EQ(model.requests.size(), 2u);
  const Json& second = model.requests[1].messages;
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[2], msg("assistant", "Done."));
  EXPECT_EQ(second[3]["content"],
            "Your last response was very short. Please be thorough and use tools if needed.");
  EXPECT_EQ(agent.messages, Json::array({msg("user", "task"), msg("assistant", "Still short.")}));
  EXPECT_EQ(test::count_lines_starting(strip_ansi(out.text()), "  ⚠  Response too short"), 0u);
  EXPECT_NE(out.text().find("Response too short — retrying with a nudge…"), std::string::npos);
}

TEST_F(AgentTurn, WithoutToolsNoSchemasAreOfferedAndNoNudgeIsGiven) {
  model.push(test::ScriptedReply::text("Short."));
  TurnResult r = agent.chat("question", false);
  EXPECT_EQ(r.text, "Short.");
  ASSERT_EQ(model.requests.size(), 1u);
  EXPECT_FALSE(model.requests[0].tools_offered);
}

TEST_F(AgentTurn, ToolRoundSendsEveryResultBackInOrder) {
  model.push(test::ScriptedReply{{},
                                 {ToolCall{"a", "read_file", Json{{"path", "x"}}},
                                  ToolCall{"b", "list_files", Json::object()}},
                                 "",
                                 false,
                                 "tool_calls"});
  model.push(test::ScriptedReply::text(kLongEnough));
  fake.tools->answers["read_file"] = "X";
  TurnResult r = agent.chat("look");
  EXPECT_EQ(r.outcome, TurnResult::Outcome::answered);
  ASSERT_EQ(fake.tools->calls.size(), 2u);
  EXPECT_EQ(fake.tools->calls[0].workdir, agent.workdir);
  ASSERT_EQ(agent.messages.size(), 5u);
  EXPECT_EQ(agent.messages[1]["content"], nullptr);
  EXPECT_EQ(agent.messages[1]["tool_calls"].size(), 2u);
  EXPECT_EQ(agent.messages[2]["tool_call_id"], "a");
  EXPECT_EQ(agent.messages[2]["content"], "X");
  EXPECT_EQ(agent.messages[3]["content"], "ran list_files");
  // The second request is rebuilt from the conversation: system prompt plus the four messages.
  ASSERT_EQ(model.requests.size(), 2u);
  EXPECT_EQ(model.requests[1].messages.size(), 5u);
  EXPECT_EQ(agent.total_tools, 2);
}

// Arguments cut off by the length limit or a stall must not run the tool with its defaults.
TEST_F(AgentTurn, CallsWithBrokenArgumentsAreAnsweredAsFailuresWithoutRunning) {
  ToolCall cut{"a", "write_file", Json::object(),
               "not valid JSON (the text may have been cut off)"};
  ToolCall shape{"b", "delete_path", Json::object(), "not a JSON object"};
  model.push(test::ScriptedReply{{}, {cut, shape}, "", false, "length"});
  model.push(test::ScriptedReply::text(kLongEnough));
  agent.chat("write", false);
  EXPECT_TRUE(fake.tools->calls.empty());
  ASSERT_GE(agent.messages.size(), 4u);
  EXPECT_EQ(agent.messages[2]["content"],
            "Invalid arguments for write_file: not valid JSON (the text may have been cut off)");
  EXPECT_EQ(agent.messages[3]["content"], "Invalid arguments for delete_path: not a JSON object");
}

TEST_F(AgentTurn, CallsWrittenInTheTextAreRecoveredAndRun) {
  model.push(test::ScriptedReply::text(
      "Let me look.\n<tool_call><function=list_files></function></tool_call>"));
  model.push(test::ScriptedReply::text(kLongEnough));
  agent.chat("look", false);
  ASSERT_EQ(fake.tools->calls.size(), 1u);
  EXPECT_EQ(fake.tools->calls[0].name, "list_files");
  EXPECT_NE(out.text().find("Detected 1 XML tool call(s) in response"), std::string::npos);
}

TEST_F(AgentTurn, FiftyToolRoundsEndWithTheLoopLimitAndNoAnswer) {
  for (int i = 0; i < MAX_LOOPS; ++i)
    model.push(test::ScriptedReply::tool("list_files", Json::object(), "c" + std::to_string(i)));
  TurnResult r = agent.chat("loop forever");
  EXPECT_EQ(r.outcome, TurnResult::Outcome::loop_limit);
  EXPECT_NE(out.text().find("Reached max loop depth (50)"), std::string::npos);
  EXPECT_EQ(model.requests.size(), 50u);
  EXPECT_EQ(agent.total_tools, 50);
  EXPECT_EQ(agent.messages.back()["role"], "tool");
}

TEST_F(AgentTurn, CtrlCDuringAToolAnswersEveryCallOfTheRound) {
  model.push(test::ScriptedReply{
      {},
      {ToolCall{"c0", "read_file", Json::object()}, ToolCall{"c1", "run_command", Json::object()},
       ToolCall{"c2", "read_file", Json::object()}},
      "",
      false,
      "tool_calls"});
  fake.tools->on_run = [](const std::string& name) {
    if (name == "run_command") throw Interrupted();
  };
  EXPECT_THROW(agent.chat("go"), Interrupted);
  ASSERT_EQ(agent.messages.size(), 5u);
  EXPECT_EQ(agent.messages[1]["tool_calls"].size(), 3u);
  EXPECT_EQ(agent.messages[2]["content"], "ran read_file");
  EXPECT_EQ(agent.messages[3]["content"], "Interrupted by the user.");
  EXPECT_EQ(agent.messages[4]["content"], "Interrupted by the user.");
  EXPECT_EQ(agent.messages[4]["tool_call_id"], "c2");
  EXPECT_NE(out.text().find("interrupted"), std::string::npos);
}

// Output meant for a script: nothing of the presentation, only what went wrong.
TEST_F(AgentTurn, TheNoticesOnlyDisplayPrintsOnlyWarningsAndErrors) {
  agent.events = std::make_shared<TerminalDisplay>(agent, TerminalDisplay::Form::notices_only);
  model.push(test::ScriptedReply::tool("read_file", Json{{"path", "x"}}));
  model.push(test::ScriptedReply::pieces_of({"A reply that is long ", "enough to pass without."}));
  TurnResult r = agent.chat("look");
  EXPECT_EQ(r.outcome, TurnResult::Outcome::answered);
  EXPECT_EQ(r.text, "A reply that is long enough to pass without.");
  EXPECT_EQ(fake.tools->calls.size(), 1u);
  EXPECT_EQ(agent.messages.size(), 4u);
  EXPECT_EQ(out.text(), "");

  model.push(test::ScriptedReply::text("Short."));
  model.push(test::ScriptedReply::failure("HTTP 500: boom"));
  EXPECT_EQ(agent.chat("again").outcome, TurnResult::Outcome::failed);
  EXPECT_EQ(strip_ansi(out.text()),
            "  ⚠  Response too short — retrying with a nudge…\n\n  Error: HTTP 500: boom\n");
}

// A change that cannot be undone is said to the user on a line of its own, with the whole path,
// once in a turn however many calls meet it; the model is told in the result.
TEST_F(AgentTurn, UndoOffWarningsAreShownOncePerTurnOnTheirOwnLine) {
  Agent real(project.path(), default_settings(), fake.client);
  real._confirm_destructive = false;
  test::TempDir store;
  real.snapshots = std::make_shared<SnapshotJournal>(
      JournalOptions{store.path(), "20260101-120000-1", 10, project.path()});
  const std::string big = project / "big.txt";
  test::write_text(big, std::string(200, 'x') + "\n");
  const Json args = {{"path", "big.txt"}, {"content", std::string(100, 'y') + "\n"}};
  model.push(test::ScriptedReply::tool("write_file", args, "c1"));
  model.push(test::ScriptedReply::tool("write_file", args, "c2"));
  model.push(test::ScriptedReply::text(
      "The big file was written twice, and the answer is long enough to need no nudge."));
  real.chat("write the big file twice");
  const std::string note =
      "  ⚠  Not snapshotted (larger than 10 B), /rewind cannot restore: " + big;
  const std::string plain = strip_ansi(out.text());
  EXPECT_EQ(test::count_lines_starting(plain, note), 1u) << plain;
  EXPECT_NE(real.messages[2]["content"].get<std::string>().find("Not snapshotted"),
            std::string::npos);
}

TEST_F(AgentTurn, ModelJobCallsWithoutToolsAndReportsEachEnding) {
  model.push(test::ScriptedReply::text("summary"));
  std::string got;
  EXPECT_TRUE(run_model_job(agent, "Compacting", "sys", "user", [&](const std::string& reply) {
    got = reply;
    return std::string("compacted");
  }));
  EXPECT_EQ(got, "summary");
  ASSERT_EQ(model.requests.size(), 1u);
  EXPECT_FALSE(model.requests[0].tools_offered);
  EXPECT_EQ(model.requests[0].messages, Json::array({msg("system", "sys"), msg("user", "user")}));
  EXPECT_NE(out.text().find(c(bGRN, BOLD, " ✓ ") + c(bWHT, "Compacting") + c(bBLK, "  compacted")),
            std::string::npos);

  model.push(test::ScriptedReply::failure("HTTP 500: x"));
  EXPECT_FALSE(run_model_job(agent, "Planning", "s", "u",
                             [](const std::string&) { return std::string("never"); }));
  EXPECT_NE(
      out.text().find(c(bRED, BOLD, " ✗ ") + c(bWHT, "Planning") + c(bBLK, "  error: HTTP 500: x")),
      std::string::npos);

  model.push(test::ScriptedReply::text("  "));
  EXPECT_FALSE(run_model_job(agent, "Compacting", "s", "u", [](const std::string&) -> std::string {
    throw std::runtime_error("empty summary");
  }));
  EXPECT_NE(out.text().find(c(bBLK, "  error: empty summary")), std::string::npos);

  model.push(test::ScriptedReply::ctrl_c());
  EXPECT_THROW(run_model_job(agent, "Planning", "s", "u",
                             [](const std::string&) { return std::string("never"); }),
               Interrupted);
  EXPECT_NE(out.text().find(c(bYLW, BOLD, " ⚠ ") + c(bWHT, "Planning") + c(bBLK, "  interrupted")),
            std::string::npos);
}

}  // namespace
}  // namespace velkor
