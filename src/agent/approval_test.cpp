#include "agent/approval.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "agent_fixture.h"
#include "ansi_template.h"
#include "commands/conversation.h"
#include "term/style.h"

namespace velkor {
namespace {

using test::ansi;

const std::string kLongEnough = "A reply that is long enough to pass without a nudge.";

class Approval : public test::AgentTest {
 protected:
  // One round calling `name` with `args`, then an answer; returns what the model got back.
  std::string propose(const std::string& name, const Json& args) {
    agent.messages = Json::array();
    model.push(test::ScriptedReply::tool(name, args, "c1"));
    model.push(test::ScriptedReply::text(kLongEnough));
    agent.chat("go");
    return agent.messages[2]["content"].get<std::string>();
  }
  std::string shell(const std::string& command) {
    return propose("run_command", Json{{"command", command}});
  }
  // The user's rules, read as start-up reads them.
  void user_rules(const std::string& text) {
    test::write_text(home / ".velkor_rules.json", text);
    *agent.rules = load_rule_book(agent.rules->place, TrustStore(kRulesTrustFile));
  }
  std::size_t runs() const { return fake.tools->calls.size(); }

  test::ScriptedAsker& asker = *fake.asker;
};

TEST_F(Approval, DestructiveShellFormsAskAndHarmlessOnesRun) {
  test::write_text(project / "notes.txt", "keep\n");
  const char* destructive[] = {
      "rm -rf build",     "rmdir old",         "unlink notes.txt", "shred notes.txt",
      "truncate -s0 a",   "dd if=a of=b",      "mkfs.ext4 img",    "git reset --hard",
      "git clean -fdx",   "git checkout -- a", "git restore a",    "git push -f origin",
      "chmod -R 700 .",   "chown -R me .",     "find . -delete",   "find . -exec rm {} +",
      "echo > notes.txt", "ls && rm a",        "sudo rm a",        "echo $(rm a)",
  };
  for (const char* command : destructive) {
    SCOPED_TRACE(command);
    const std::size_t asked = asker.questions.size();
    asker.push_line("n");
    EXPECT_EQ(shell(command), "User declined.");
    ASSERT_EQ(asker.questions.size(), asked + 1);
    EXPECT_NE(asker.questions.back().find("Destructive: "), std::string::npos)
        << asker.questions.back();
  }
  EXPECT_EQ(runs(), 0u);
  const char* harmless[] = {"ls -la",      "git status",           "git push origin main",
                            "make test",   "echo hi >> notes.txt", "echo hi > fresh.txt",
                            "chmod 600 a", "find . -name '*.c'",   "cat notes.txt | wc -l"};
  for (const char* command : harmless) {
    SCOPED_TRACE(command);
    EXPECT_EQ(shell(command), "ran run_command");
  }
  EXPECT_EQ(asker.questions.size(), std::size(destructive));
}

TEST_F(Approval, TheQuestionOfARuleSaysWhyAndWhere) {
  user_rules(R"({"rules": [
    {"command": ["git", "push"], "decision": "ask", "why": "pushes leave the machine"}]})");
  asker.push_line("y");
  EXPECT_EQ(shell("git push origin main"), "ran run_command");
  ASSERT_EQ(asker.questions.size(), 1u);
  EXPECT_EQ(asker.questions[0],
            ansi("«93»«1»\n  ⚠  Needs approval: «0»«96»«1»run_command«0»«90»  git push origin "
                 "main\n«0»«90»  pushes leave the machine (~/.velkor_rules.json:2)\n«0»"
                 "«90»  Confirm? [«0»«92»y«0»«90»/«0»«91»N«0»«90»/«0»«92»a«0»«90»/«0»«91»d«0»"
                 "«90»] «0»"));
}

TEST_F(Approval, AlwaysWritesARuleTheNextCallObeys) {
  asker.push_line("a");
  EXPECT_EQ(shell("rm -rf build && ls -la"), "ran run_command");
  const std::string local = project / ".velkor/rules.local.json";
  ASSERT_TRUE(test::exists(local));
  Json written = parse_json(test::read_text(local));
  EXPECT_EQ(written["rules"][0],
            Json({{"tool", "run_command"}, {"command", {"rm", "-rf"}}, {"decision", "allow"}}));
  EXPECT_EQ(written["rules"][1],
            Json({{"tool", "run_command"}, {"command", {"ls", "-la"}}, {"decision", "allow"}}));
  EXPECT_NE(out.text().find(c(bGRN,
                              "  ✓ Allowed from now on: run_command rm -rf "
                              "(.velkor/rules.local.json:3), run_command ls -la "
                              "(.velkor/rules.local.json:11)")),
            std::string::npos)
      << out.text();

  EXPECT_EQ(shell("rm -rf build"), "ran run_command");
  EXPECT_EQ(shell("rm -rf dist"), "ran run_command");
  EXPECT_EQ(asker.questions.size(), 1u);
  // The rule is in the file, approved: the next session obeys it too.
  RuleBook again = load_rule_book(agent.rules->place, TrustStore(kRulesTrustFile));
  EXPECT_TRUE(again.file(RuleScope::local)->trusted);
  *agent.rules = std::move(again);
  EXPECT_EQ(shell("rm -rf target"), "ran run_command");
  EXPECT_EQ(asker.questions.size(), 1u);
}

TEST_F(Approval, NeverWritesADenyRuleAndAPathToolGetsItsFolder) {
  asker.push_line("d");
  EXPECT_EQ(propose("delete_path", Json{{"path", "src/old.txt"}}), "User declined.");
  EXPECT_NE(out.text().find("✓ Denied from now on: delete_path src/* "
                            "(.velkor/rules.local.json:3)"),
            std::string::npos)
      << out.text();
  EXPECT_EQ(propose("delete_path", Json{{"path", "src/other.txt"}}),
            "denied by .velkor/rules.local.json:3: delete_path src/*");
  EXPECT_NE(out.text().find(c(bRED, "  ✗ denied by .velkor/rules.local.json:3")), std::string::npos)
      << out.text();
  EXPECT_EQ(asker.questions.size(), 1u);
  // Elsewhere the question comes again; a path outside the project cannot be named.
  asker.push_line("a");
  EXPECT_EQ(propose("delete_path", Json{{"path", "/tmp/x"}}), "ran delete_path");
  EXPECT_NE(out.text().find(c(bYLW,
                              "  ⚠  No rule written: no rule can name a path outside the "
                              "project")),
            std::string::npos)
      << out.text();
  EXPECT_EQ(runs(), 1u);
}

TEST_F(Approval, AnAlwaysAnswerSaysWhatStillAsks) {
  asker.push_line("a");
  EXPECT_EQ(shell("echo $(date)"), "ran run_command");
  EXPECT_NE(out.text().find("calls like this one still ask: command substitution always asks"),
            std::string::npos)
      << out.text();
}

TEST_F(Approval, ModesDecideTheQuestions) {
  user_rules(R"({"rules": [{"command": ["git", "push"], "decision": "ask"},
                           {"command": ["curl"], "decision": "deny", "why": "no network"}]})");
  struct Case {
    ApprovalMode mode;
    std::string push, rm, curl;
  } cases[] = {
      {ApprovalMode::never, kNeedsApproval, kNeedsApproval,
       "denied by ~/.velkor_rules.json:2: no network"},
      {ApprovalMode::automatic, "ran run_command", "User declined.",
       "denied by ~/.velkor_rules.json:2: no network"},
      {ApprovalMode::yolo, "ran run_command", "ran run_command",
       "denied by ~/.velkor_rules.json:2: no network"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(approval_mode_name(k.mode)));
    set_approval(agent, k.mode);
    EXPECT_EQ(shell("git push"), k.push);
    EXPECT_EQ(shell("rm -rf x"), k.rm);
    EXPECT_EQ(shell("curl example.com"), k.curl);
  }
  // Only auto asked, and only for the destructive command.
  ASSERT_EQ(asker.questions.size(), 1u);
  EXPECT_NE(asker.questions[0].find("Destructive: "), std::string::npos);
  EXPECT_NE(out.text().find(c(bRED, "  ✗ needs approval") + c(bBLK, "  rm cannot be undone")),
            std::string::npos)
      << out.text();
}

TEST_F(Approval, NoConfirmIsYoloAndComesBackToTheModeBefore) {
  set_approval(agent, ApprovalMode::never);
  cmd_noconfirm(agent, "");
  EXPECT_EQ(effective_approval(agent), ApprovalMode::yolo);
  EXPECT_EQ(propose("delete_path", Json{{"path", "a"}}), "ran delete_path");
  cmd_noconfirm(agent, "");
  EXPECT_EQ(effective_approval(agent), ApprovalMode::never);
  EXPECT_EQ(propose("delete_path", Json{{"path", "a"}}), kNeedsApproval);
  set_approval(agent, ApprovalMode::yolo);
  cmd_noconfirm(agent, "");
  EXPECT_EQ(effective_approval(agent), ApprovalMode::ask);
  EXPECT_TRUE(asker.questions.empty());
}

}  // namespace
}  // namespace velkor
