#include "commands/conversation.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "agent/agent.h"
#include "agent_fixture.h"
#include "platform/files.h"
#include "platform/text.h"
#include "provider/providers.h"
#include "scripted_client.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::msg;

// A message as a saved file may hold it: no role, and a member the program does not know.
Json roleless(const std::string& content) { return Json{{"content", content}, {"note", 7}}; }

std::string joined(const std::vector<std::string>& lines) { return join(lines, "\n"); }

const std::string kAnswer = "The answer is long enough to pass without any nudge at all.";

class ConversationCommand : public test::AgentTest {
 protected:
  // One real turn with a tool round: user, assistant call, tool result, assistant answer.
  void tool_turn(const std::string& text) {
    model.push(test::ScriptedReply::tool("list_files", Json::object(), "c1"));
    model.push(test::ScriptedReply::text(kAnswer));
    agent.chat(text);
  }
};

std::string history_row(const std::string& role, const std::string& colour,
                        const std::string& preview, const std::string& extra = "") {
  return "  " + c(BOLD, colour, pad_to(role, 12)) + c(bBLK, preview) + extra;
}

TEST_F(ConversationCommand, HistoryListsEachMessageOnOneLine) {
  EXPECT_EQ(run(cmd_history), "\n" + c(bBLK, "  (empty)") + "\n");

  tool_turn("list the\nfiles");
  agent.messages.push_back(roleless(std::string(150, 'x')));
  agent.messages.push_back(msg("tool", "\x1b[2Jcleared\rover\xe2\x80\xa8next\xc2\x9b"));
  agent.messages.push_back(Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", 3}});
  const std::string want = joined({
      "",
      history_row("user", bCYN, "list the files"),
      history_row("assistant", bGRN, "", c(bBLK, "  +1 tool(s)")),
      history_row("tool", bBLK, "ran list_files"),
      history_row("assistant", bGRN, kAnswer),
      history_row("?", bBLK, std::string(100, 'x')),
      history_row("tool", bBLK, "^[[2Jcleared^Mover<U+2028>next<U+009B>"),
      history_row("assistant", bGRN, ""),  // a tool_calls member that is no list counts none
      "",
  });
  EXPECT_EQ(run(cmd_history), want + "\n");
}

TEST_F(ConversationCommand, ClearEmptiesOnlyTheConversation) {
  tool_turn("go");
  const long turns = agent.total_turns, tools = agent.total_tools;
  EXPECT_EQ(run(cmd_clear), c(bGRN, "  ✓ Cleared.") + "\n");
  EXPECT_TRUE(agent.messages.empty());
  EXPECT_EQ(agent.total_turns, turns);
  EXPECT_EQ(agent.total_tools, tools);
}

TEST_F(ConversationCommand, UndoRemovesTheLastUserMessageAndEverythingAfterIt) {
  const std::string nothing = c(bBLK, "  Nothing to undo.") + "\n";
  EXPECT_EQ(run(cmd_undo), nothing);

  // What /compact leaves: a summary without any user message.
  agent.messages = Json::array({msg("system", "[Conversation summary]\nall of it")});
  const Json summary = agent.messages;
  EXPECT_EQ(run(cmd_undo), nothing);
  EXPECT_EQ(agent.messages, summary);

  agent.messages = Json::array({msg("user", "first"), msg("assistant", kAnswer)});
  tool_turn("second");
  agent.messages.push_back(roleless("loaded"));  // passed over, removed with the exchange
  EXPECT_EQ(run(cmd_undo), c(bGRN, "  ✓ Undid last exchange (5 message(s) removed)") + "\n");
  EXPECT_EQ(agent.messages, Json::array({msg("user", "first"), msg("assistant", kAnswer)}));
}

struct ResendCase {
  CommandHandler handler;
  std::string none_note;
  bool notice;
};

class Resend : public ConversationCommand, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(Resend, SaysSoWhenThereIsNoUserMessage) {
  EXPECT_EQ(run(GetParam().handler), c(bBLK, "  " + GetParam().none_note) + "\n");
  agent.messages = Json::array({msg("assistant", "hello")});
  EXPECT_EQ(run(GetParam().handler), c(bBLK, "  " + GetParam().none_note) + "\n");
  EXPECT_TRUE(model.requests.empty());
}

TEST_P(Resend, SendsTheSameTextOnceAndKeepsTheOldAnswer) {
  const std::string text = std::string(200, 'r');
  tool_turn(text);
  const Json old_turn = agent.messages;  // user, call, tool result, answer
  model.push(test::ScriptedReply::text(kAnswer + " Again."));
  const std::string printed = run(GetParam().handler);

  ASSERT_EQ(model.requests.size(), 3u);
  const Json& sent = model.requests[2].messages;
  // system prompt, the old turn without its user message, the resent text
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_EQ(Json::array({sent[1], sent[2], sent[3]}),
            Json::array({old_turn[1], old_turn[2], old_turn[3]}));
  EXPECT_EQ(sent[4], msg("user", text));
  EXPECT_EQ(agent.messages.size(), 5u);
  EXPECT_EQ(agent.messages[4], msg("assistant", kAnswer + " Again."));

  const std::string notice = c(bBLK, "  ↻ Retrying: " + std::string(60, 'r')) + "\n";
  EXPECT_EQ(printed.starts_with(notice), GetParam().notice) << printed;
}

TEST_P(Resend, FailsNamingAMessageWithoutRole) {
  agent.messages = Json::array({msg("user", "hi"), roleless("odd"), msg("assistant", kAnswer)});
  const Json before = agent.messages;
  try {
    GetParam().handler(agent, "");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot resend: message 2 of 3 has no role");
  }
  EXPECT_EQ(agent.messages, before);
  EXPECT_TRUE(model.requests.empty());
}

TEST_P(Resend, CtrlCDuringTheModelCallEndsTheTurnLikeAnyOther) {
  agent.messages = Json::array({msg("user", "again"), msg("assistant", kAnswer)});
  model.push(test::ScriptedReply::ctrl_c());
  EXPECT_NO_THROW(GetParam().handler(agent, ""));
  EXPECT_NE(out.text().find("interrupted"), std::string::npos);
  EXPECT_EQ(agent.messages, Json::array({msg("assistant", kAnswer), msg("user", "again")}));
}

INSTANTIATE_TEST_SUITE_P(RedoAndRetry, Resend,
                         ::testing::Values(ResendCase{cmd_redo, "No previous message.", false},
                                           ResendCase{cmd_retry, "No previous message to retry.",
                                                      true}),
                         [](const auto& info) { return info.param.notice ? "retry" : "redo"; });

std::string context_head(const std::string& bar, const std::string& approx,
                         const std::string& percent) {
  return joined({"", c(bCYN, BOLD, "  Context Usage"), c(bBLK, "  " + repeat("─", 40)),
                 "  " + bar + "  " + c(bWHT, approx) + " / " + c(bBLK, "256,000") + " tokens  (" +
                     percent + "%)",
                 ""});
}

std::string bar(int on, int off, const std::string& colour) {
  return c(colour, repeat("█", on)) + c(bBLK, repeat("░", off));
}

std::string role_row(const std::string& role, int on, const std::string& tokens) {
  return "  " + c(bBLK, pad_to(role, 13)) + bar(on, 15 - on, bBLU) + "  " + c(bWHT, tokens) +
         " tok";
}

std::string model_row(const std::string& shown) {
  return "  " + c(bBLK, "Model        ") + c(bYLW, shown);
}

TEST(ContextLines, TokensByRoleBarsAndModel) {
  struct Case {
    const char* what;
    Json messages;
    std::string model_id;
    std::string want;
  };
  const std::string long_id = "vendor/" + std::string(60, 'm');
  const Case cases[] = {
      {"empty conversation", Json::array(), "stepfun/step-3.5-flash:free",
       joined({context_head(bar(0, 30, bCYN), "0", "0.0"),
               "  " + c(bBLK, "Messages     ") + c(bWHT, "0"), "", model_row("step-3.5-flash:free"),
               ""})},
      {"a 40,000-character reply and a role missing",
       Json::array({msg("user", "abcdefg"), msg("assistant", std::string(40000, 'a')),
                    roleless("seven77"), msg("tool", nullptr)}),
       "plainmodel",
       joined({context_head(bar(1, 29, bCYN), "10,003", "3.9"),
               "  " + c(bBLK, "Messages     ") + c(bWHT, "4"), role_row("?", 0, "1"),
               role_row("assistant", 14, "10,000"), role_row("tool", 0, "0"),
               role_row("user", 0, "1"), "", model_row("plainmodel"), ""})},
      {"beyond the window, id cut to 50", Json::array({msg("user", std::string(1152000, 'u'))}),
       long_id,
       joined({context_head(bar(33, 0, bRED), "288,000", "112.5"),
               "  " + c(bBLK, "Messages     ") + c(bWHT, "1"), role_row("user", 15, "288,000"), "",
               model_row(std::string(50, 'm')), ""})},
      {"between 60 and 85 percent is yellow", Json::array({msg("user", std::string(614400, 'u'))}),
       "m",
       joined({context_head(bar(18, 12, bYLW), "153,600", "60.0"),
               "  " + c(bBLK, "Messages     ") + c(bWHT, "1"), role_row("user", 15, "153,600"), "",
               model_row("m"), ""})},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(
        joined(context_lines(MessageList(tc.messages), tc.messages.size(), tc.model_id, 256000)),
        tc.want)
        << tc.what;
}

// After a tool result of 1 MB the bar and /context measure the same request (the system prompt,
// the conversation, long tool results cut), against the active model's window, and both say that
// results are cut.
TEST_F(ConversationCommand, ContextAndTheBarAgreeAfterAHugeToolOutput) {
  test::write_text(home / ".velkorrc", "compact_at=off\n");
  fake.tools->answers["read_file"] = std::string(1 << 20, 'm');
  model.push(test::ScriptedReply::tool("read_file", {{"path", "big.log"}}, "c1"));
  model.push(test::ScriptedReply::text(kAnswer));
  agent.chat("read it");
  const std::string bar_text = strip_ansi(out.text());
  const auto at = bar_text.find("  ctx ");
  ASSERT_NE(at, std::string::npos) << bar_text;
  const std::string bar_line = bar_text.substr(at, bar_text.find('\n', at) - at);
  const std::string tokens = fmt_thousands(agent.next_request_size().tokens);
  EXPECT_NE(bar_line.find("~" + tokens + " / 256,000 tokens  (0%)"), std::string::npos) << bar_line;
  EXPECT_NE(bar_line.find("1 long tool result cut to fit the window"), std::string::npos);

  const std::string context = strip_ansi(run(cmd_context));
  EXPECT_NE(context.find("  " + tokens + " / 256,000 tokens  ("), std::string::npos) << context;
  EXPECT_NE(context.find("1 long tool result cut to fit the window"), std::string::npos);
  EXPECT_NE(context.find("system       "), std::string::npos);  // the system prompt counts
  EXPECT_NE(context.find("Messages     4"), std::string::npos);

  // A model with a smaller window is measured against it.
  agent.settings.model_id = "llama3-70b-8192";
  EXPECT_NE(strip_ansi(run(cmd_context)).find(" / 8,192 tokens"), std::string::npos);
}

TEST_F(ConversationCommand, StatsShowsTheSessionCounters) {
  const std::string fresh = joined(stats_lines(agent, agent.session_start));
  EXPECT_NE(fresh.find(c(bBLK, pad_to("Duration", 14)) + c(bWHT, "0:00:00")), std::string::npos);
  EXPECT_NE(fresh.find(c(bBLK, pad_to("Messages", 14)) + c(bWHT, "0")), std::string::npos);
  EXPECT_NE(fresh.find(c(bBLK, pad_to("Total tokens", 14)) + c(bWHT, "0")), std::string::npos);

  tool_turn("go");
  agent.messages.push_back(roleless("odd"));
  agent.settings.model_id = "vendor/" + std::string(60, 'm');
  agent.settings.session_input_tokens = 1234567;
  agent.settings.session_output_tokens = 890;
  const auto now = agent.session_start + std::chrono::seconds(187) + std::chrono::milliseconds(900);
  auto row = [](const std::string& label, const std::string& value) {
    return "  " + c(bBLK, pad_to(label, 14)) + c(bWHT, value);
  };
  const std::string want =
      joined({"", c(bCYN, BOLD, "  Session Statistics"), c(bBLK, "  " + repeat("─", 40)),
              row("Duration", "0:03:07"), row("Turns", "1"), row("Tool calls", "1"),
              row("Model", std::string(60, 'm')), row("Dir", project.path()), row("Messages", "5"),
              row("Tokens in", "1,234,567"), row("Tokens out", "890"),
              row("Total tokens", "1,235,457"), ""});
  EXPECT_EQ(joined(stats_lines(agent, now)), want);
}

TEST_F(ConversationCommand, CostNamesAFreeModelOnlyOnOpenRouterWithAFreeId) {
  struct Case {
    std::string provider, model_id;
    bool free_line;
  };
  const Case cases[] = {
      {"", "stepfun/step-3.5-flash:free", true},  // no key store: openrouter
      {"openrouter", "stepfun/step-3.5-flash:free", true},
      {"openrouter", "anthropic/claude-sonnet-4", false},
      {"anthropic", "claude-free:free", false},
      {"groq", "llama-3.3-70b-versatile", false},
  };
  agent.settings.session_input_tokens = 12000;
  agent.settings.session_output_tokens = 345;
  const std::string note = c(bBLK, "  (model is free via OpenRouter — no cost incurred)") + "\n";
  const std::string counters = "\n" + c(bCYN, BOLD, "  Token Usage (this session)") + "\n" +
                               c(bBLK, "  " + repeat("─", 40)) + "\n" + "  " +
                               c(bBLK, "Input tokens  ") + c(bWHT, "12,000") + "\n" + "  " +
                               c(bBLK, "Output tokens ") + c(bWHT, "345") + "\n" + "  " +
                               c(bBLK, "Total         ") + c(bWHT, "12,345") + "\n";
  for (const auto& tc : cases) {
    if (!tc.provider.empty()) _save_keys(Json{{"_active_provider", tc.provider}});
    agent.settings.model_id = tc.model_id;
    EXPECT_EQ(run(cmd_cost), counters + (tc.free_line ? note : "") + "\n")
        << tc.provider << " " << tc.model_id;
  }
}

TEST_F(ConversationCommand, SwitchesFlipEveryTime) {
  const std::string on = c(bYLW, "  Destructive-op confirmation enabled") + "\n";
  const std::string off = c(bYLW, "  Destructive-op confirmation disabled") + "\n";
  const std::string collapsed = c(bBLK, "  Thinking sections: ") + c(bGRN, "collapsed") + "\n";
  const std::string expanded = c(bBLK, "  Thinking sections: ") + c(bYLW, "expanded") + "\n";
  ASSERT_TRUE(agent._confirm_destructive);
  ASSERT_TRUE(agent.settings.thinking_collapse);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run(cmd_noconfirm), off);
    EXPECT_FALSE(agent._confirm_destructive);
    EXPECT_EQ(run(cmd_noconfirm), on);
    EXPECT_TRUE(agent._confirm_destructive);
    EXPECT_EQ(run(cmd_think), expanded);
    EXPECT_FALSE(agent.settings.thinking_collapse);
    EXPECT_EQ(run(cmd_think), collapsed);
    EXPECT_TRUE(agent.settings.thinking_collapse);
  }
  EXPECT_FALSE(path_exists(home / ".velkorrc"));  // neither switch is written anywhere
}

TEST_F(ConversationCommand, ExpandingShowsTheLastFoldedReplyWhole) {
  std::string plan = "## Plan\n";
  for (int i = 1; i <= 8; ++i) plan += "- step " + std::to_string(i) + "\n";
  agent.last_folded_reply = plan + "Done.";
  std::string shown = run(cmd_think);
  EXPECT_NE(shown.find("step 8"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("/think to expand"), std::string::npos) << shown;
  EXPECT_EQ(agent.last_folded_reply, "");
  // Collapsing again, and expanding with nothing folded, print only the switch's line.
  EXPECT_EQ(run(cmd_think), c(bBLK, "  Thinking sections: ") + c(bGRN, "collapsed") + "\n");
  EXPECT_EQ(run(cmd_think), c(bBLK, "  Thinking sections: ") + c(bYLW, "expanded") + "\n");
}

}  // namespace
}  // namespace velkor
