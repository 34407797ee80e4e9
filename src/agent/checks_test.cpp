#include "agent/checks.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "agent_fixture.h"
#include "ansi_template.h"
#include "platform/interrupt.h"
#include "term/style.h"

namespace velkor {
namespace {

using test::ansi;

const std::string kLongEnough = "A reply that is long enough to pass without a nudge.";

class CallChecks : public test::AgentTest {
 protected:
  // One round calling `name` with `args`, then an answer; returns what the model got back.
  std::string propose(const std::string& name, const Json& args) {
    model.push(test::ScriptedReply::tool(name, args, "c1"));
    model.push(test::ScriptedReply::text(kLongEnough));
    agent.chat("go");
    return agent.messages[2]["content"].get<std::string>();
  }

  void add_check(CheckVerdict verdict) {
    agent.checks.push_back({"test", [verdict](const PendingCall&) { return verdict; }});
  }

  test::ScriptedAsker& asker = *fake.asker;
};

TEST_F(CallChecks, AllowRunsWithoutAQuestion) {
  add_check(CheckVerdict::allow());
  EXPECT_EQ(propose("read_file", Json{{"path", "x"}}), "ran read_file");
  EXPECT_TRUE(asker.questions.empty());
}

TEST_F(CallChecks, DenyGivesTheModelTheReasonAndRunsNothing) {
  add_check(CheckVerdict::deny("denied by policy: not today", "rules.json:3"));
  EXPECT_EQ(propose("read_file", Json{{"path", "x"}}), "denied by policy: not today");
  EXPECT_TRUE(fake.tools->calls.empty());
  EXPECT_TRUE(asker.questions.empty());
  EXPECT_NE(strip_ansi(out.text()).find("✗ denied by rules.json:3"), std::string::npos)
      << out.text();
}

TEST_F(CallChecks, AskRunsOnlyOnYes) {
  struct Case {
    AskAnswer answer;
    bool runs;
  } cases[] = {
      {{AskAnswer::Kind::line, "y"}, true},        {{AskAnswer::Kind::line, " YES "}, true},
      {{AskAnswer::Kind::line, "n"}, false},       {{AskAnswer::Kind::line, ""}, false},
      {{AskAnswer::Kind::line, "yep"}, false},     {{AskAnswer::Kind::eof, ""}, false},
      {{AskAnswer::Kind::interrupted, ""}, false}, {{AskAnswer::Kind::no_terminal, ""}, false},
  };
  add_check(CheckVerdict::ask("Run it? ", "Not run: the user said no.", "test"));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.answer.text + " kind " + std::to_string(static_cast<int>(k.answer.kind)));
    agent.messages = Json::array();
    fake.tools->calls.clear();
    asker.answers.push_back(k.answer);
    const std::string got = propose("read_file", Json{{"path", "x"}});
    EXPECT_EQ(fake.tools->calls.size(), k.runs ? 1u : 0u);
    EXPECT_EQ(got, k.runs ? "ran read_file" : "Not run: the user said no.");
    EXPECT_EQ(asker.questions.back(), "Run it? ");
  }
  // A declined call does not end the turn: the model got its answer and replied.
  EXPECT_EQ(agent.messages.back()["content"], kLongEnough);
}

TEST_F(CallChecks, StrictestWinsWhateverTheOrder) {
  add_check(CheckVerdict::ask("first? ", "no", "a"));
  add_check(CheckVerdict::deny("never", "b"));
  add_check(CheckVerdict::ask("second? ", "no", "c"));
  EXPECT_EQ(propose("read_file", Json::object()), "never");
  EXPECT_TRUE(asker.questions.empty());

  agent.checks.resize(1);  // the destructive confirmation alone
  add_check(CheckVerdict::ask("first? ", "no", "a"));
  add_check(CheckVerdict::ask("second? ", "no", "c"));
  asker.push_line("y");
  agent.messages = Json::array();
  EXPECT_EQ(propose("read_file", Json::object()), "ran read_file");
  EXPECT_EQ(asker.questions, std::vector<std::string>{"first? "});  // one question for both
}

TEST_F(CallChecks, ACheckThatFailsDeniesWithItsMessage) {
  agent.checks.push_back({"broken", [](const PendingCall&) -> CheckVerdict {
                            throw std::runtime_error("rules file vanished");
                          }});
  EXPECT_EQ(propose("read_file", Json::object()), "rules file vanished");
  EXPECT_TRUE(fake.tools->calls.empty());

  agent.checks.back().check = [](const PendingCall&) -> CheckVerdict { throw Interrupted(); };
  model.push(test::ScriptedReply::tool("read_file", Json::object(), "c2"));
  EXPECT_THROW(agent.chat("again"), Interrupted);
}

TEST_F(CallChecks, ChecksSeeTheRowOfTheCall) {
  std::vector<std::string> seen;
  agent.checks.push_back({"watch", [&](const PendingCall& p) {
                            seen.push_back(p.row.name + ":" + p.row.display.label);
                            return CheckVerdict::allow();
                          }});
  propose("write_file", Json{{"path", "a"}});
  // A tool nobody offers is answered without the checks: nothing would run anyway.
  agent.messages = Json::array();
  EXPECT_EQ(propose("shell", Json::object()), "Unknown tool: shell");
  EXPECT_EQ(seen, std::vector<std::string>{"write_file:Write"});
}

TEST_F(CallChecks, DestructiveCallsAskWhileConfirmationIsOn) {
  asker.push_line("n");
  EXPECT_EQ(propose("delete_path", Json{{"path", "old.txt"}}), "User declined.");
  ASSERT_EQ(asker.questions.size(), 1u);
  EXPECT_EQ(
      asker.questions[0],
      ansi("«93»«1»\n  ⚠  Destructive: «0»«91»«1»delete_path«0»«90»  old.txt\n«0»"
           "«90»  Confirm? [«0»«92»y«0»«90»/«0»«91»N«0»«90»/«0»«92»a«0»«90»/«0»«91»d«0»«90»] «0»"));
  EXPECT_NE(out.text().find(c(bYLW, "  Skipped.")), std::string::npos);
  EXPECT_TRUE(fake.tools->calls.empty());

  agent._confirm_destructive = false;
  agent.messages = Json::array();
  EXPECT_EQ(propose("move_path", Json{{"src", "a"}, {"dest", "b"}}), "ran move_path");
  EXPECT_EQ(asker.questions.size(), 1u);
  // Non-destructive rows never ask.
  agent._confirm_destructive = true;
  agent.messages = Json::array();
  EXPECT_EQ(propose("write_file", Json{{"path", "a"}}), "ran write_file");
  EXPECT_EQ(asker.questions.size(), 1u);
}

TEST(DestructiveQuestion, ShowsPathElseSourceElseAQuestionMark) {
  struct Case {
    Json args;
    std::string shown;
  } cases[] = {
      {Json{{"path", "p.txt"}, {"src", "s.txt"}}, "p.txt"},
      {Json{{"path", ""}, {"src", "s.txt"}}, "s.txt"},
      {Json{{"path", 7}}, "?"},
      {Json::object(), "?"},
      {Json::array(), "?"},
      {Json{{"path", "a\x1b[2Jb\r"}}, "a^[[2Jb^M"},
  };
  for (const auto& k : cases) {
    EXPECT_NE(destructive_question("delete_path", k.args).find(c(bBLK, "  " + k.shown + "\n")),
              std::string::npos)
        << k.args.dump();
  }
}

// A tool added while the program runs is offered in the next request and shown by its row.
TEST_F(CallChecks, RowsAddedAtRunTimeAreOfferedAndShown) {
  agent.tools.add(ToolRow{
      "mcp__notes__add",
      [] {
        return Json{{"type", "function"}, {"function", {{"name", "mcp__notes__add"}}}};
      },
      [](const Json& args, const std::string&) {
        return TR(true, "added " + args.value("text", std::string()));
      },
      {"🔌", bMAG, "notes add", [](const Json& args) { return c(bWHT, args.value("text", "")); }},
      ToolClass::outside,
      false,
      "mcp:notes"});
  model.push(test::ScriptedReply::tool("mcp__notes__add", Json{{"text", "milk"}}, "c1"));
  asker.push_line("y");  // a tool server's tool that is not marked read-only asks first
  model.push(test::ScriptedReply::text(kLongEnough));
  agent.chat("remember milk");
  ASSERT_EQ(model.requests.size(), 2u);
  ASSERT_EQ(model.requests[0].tools.size(), 22u);
  EXPECT_EQ(model.requests[0].tools.back()["function"]["name"], "mcp__notes__add");
  EXPECT_EQ(agent.messages[2]["content"], "added milk");
  EXPECT_NE(out.text().find(c(bMAG, BOLD, "🔌 " + pad_to("notes add", 12)) + c(bWHT, "milk")),
            std::string::npos)
      << out.text();
  EXPECT_EQ(agent.tools.remove_origin("mcp:notes"), 1u);
  model.push(test::ScriptedReply::text(kLongEnough));
  agent.chat("and now");
  EXPECT_EQ(model.requests[2].tools.size(), 21u);
}

}  // namespace
}  // namespace velkor
