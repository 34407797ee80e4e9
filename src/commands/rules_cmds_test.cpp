#include "commands/rules_cmds.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "agent/approval.h"
#include "agent_fixture.h"
#include "term/style.h"

namespace velkor {
namespace {

class RulesCommands : public test::AgentTest {
 protected:
  std::string run(void (*handler)(Agent&, const std::string&), const std::string& rest) {
    out.clear();
    handler(agent, rest);
    return strip_ansi(out.text());
  }
};

TEST_F(RulesCommands, ListsEveryRuleWithItsPlaceAndWhetherItWaits) {
  EXPECT_NE(run(cmd_rules, "").find("(no rules: the defaults apply)"), std::string::npos);
  test::write_text(
      home / ".velkor_rules.json",
      R"({"rules": [{"command": ["git", "push"], "decision": "ask", "why": "remote"}]})");
  test::write_text(
      project / ".velkor/rules.json",
      "{\"rules\": [\n{\"tool\": \"read_file\", \"path\": \"**/.env*\", "
      "\"decision\": \"deny\"},\n{\"command\": [\"make\"], \"decision\": \"allow\"}]}");
  EXPECT_EQ(run(cmd_rules, "reload"),
            "  ✓ Rules read again: 3 rule(s)\n"
            "  ⚠  The allow rules of .velkor/rules.json wait for approval (/rules trust)\n");
  const std::string listed = run(cmd_rules, "");
  EXPECT_NE(listed.find("  Rules  mode ask\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("  ~/.velkor_rules.json:1        ask    run_command git push  remote\n"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("  .velkor/rules.json:2          deny   read_file **/.env*\n"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("  .velkor/rules.json:3          allow  run_command make  (waits for "
                        "/rules trust)\n"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("Files: ~/.velkor_rules.json, .velkor/rules.json, "
                        ".velkor/rules.local.json (none)"),
            std::string::npos)
      << listed;

  EXPECT_EQ(run(cmd_rules, "trust"), "  ✓ Approved .velkor/rules.json: its allow rules apply\n");
  EXPECT_EQ(run(cmd_rules, "trust"), "  Nothing waits for approval.\n");
  EXPECT_EQ(run(cmd_rules, "").find("waits for"), std::string::npos);

  // A file broken since keeps the rules as they were.
  test::write_text(home / ".velkor_rules.json", "{\"rules\": [}");
  EXPECT_NE(run(cmd_rules, "reload").find("  Error: ~/.velkor_rules.json:1: not valid JSON"),
            std::string::npos);
  EXPECT_EQ(agent.rules->file(RuleScope::user)->rules.size(), 1u);
  EXPECT_EQ(run(cmd_rules, "bogus"), "  Usage: /rules [trust|reload]\n");
}

TEST_F(RulesCommands, ApprovalShowsAndSetsTheMode) {
  EXPECT_EQ(run(cmd_approval, ""), "  Approval mode: ask  (ask, auto, never, yolo)\n");
  EXPECT_EQ(run(cmd_approval, " Auto "), "  ✓ Approval mode: auto\n");
  EXPECT_EQ(agent.approval_mode, ApprovalMode::automatic);
  EXPECT_EQ(run(cmd_approval, "sometimes"), "  Usage: /approval [ask|auto|never|yolo]\n");
  EXPECT_EQ(agent.approval_mode, ApprovalMode::automatic);
  agent._confirm_destructive = false;  // /noconfirm
  EXPECT_EQ(run(cmd_approval, ""), "  Approval mode: yolo  (ask, auto, never, yolo)\n");
  run(cmd_approval, "never");
  EXPECT_EQ(effective_approval(agent), ApprovalMode::never);
}

}  // namespace
}  // namespace velkor
