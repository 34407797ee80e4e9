#include "rules/judge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/paths.h"
#include "rules_table.h"
#include "test_support.h"
#include "tools/builtin_tools.h"

namespace velkor {
namespace {

class Judging : public ::testing::Test {
 protected:
  Judging() {
    place.workdir = project.path();
    place.home = home.path();
    place.tools = tool_classes(builtin_tools());
  }

  // A book whose user file holds `text`.
  void rules(const std::string& text) {
    book = RuleBook{};
    book.place = place;
    book.files.push_back(parse_rule_file(RuleScope::user, place, text));
  }

  Judgement judge(const std::string& tool, const Json& args) {
    const ToolRow* row = builtin_tools().find(tool);
    CallFacts call{tool, row ? row->tool_class : ToolClass::outside, &args, project.path()};
    return judge_call(book, call);
  }
  Judgement shell(const std::string& command) {
    return judge("run_command", Json{{"command", command}});
  }

  test::TempDir home, project;
  test::ScopedEnv home_env{"HOME", home.path()};
  RulesPlace place;
  RuleBook book;
};

TEST_F(Judging, TheTableOfCommands) {
  for (const auto& f : test::kTableFiles) test::write_text(project / f, "x\n");
  rules(test::kTableRules);
  for (const auto& k : test::kCommandTable) {
    Judgement j = shell(k.command);
    EXPECT_EQ(decision_name(j.decision), k.expect) << k.command << ": " << j.why;
  }
}

TEST_F(Judging, DefaultsWithoutRules) {
  rules("{}");
  struct Case {
    std::string tool;
    Json args;
    Decision expect;
    bool destructive;
  } cases[] = {
      {"read_file", {{"path", "a"}}, Decision::allow, false},
      {"write_file", {{"path", "a"}}, Decision::allow, false},
      {"delete_path", {{"path", "a"}}, Decision::ask, true},
      {"move_path", {{"src", "a"}, {"dest", "b"}}, Decision::ask, true},
      {"run_python", {{"code", "import os; os.remove('x')"}}, Decision::allow, false},
      {"http_request", {{"url", "http://x"}}, Decision::allow, false},
      {"run_command", {{"command", "rm -rf x"}}, Decision::ask, true},
      {"run_command", {{"command", "echo $(rm -rf x)"}}, Decision::ask, true},
      {"run_command", {{"command", "echo $(ls)"}}, Decision::ask, false},
      {"run_command", Json::object(), Decision::allow, false},
      {"run_command", {{"command", 7}}, Decision::allow, false},
  };
  for (const auto& k : cases) {
    Judgement j = judge(k.tool, k.args);
    EXPECT_EQ(j.decision, k.expect) << k.tool << " " << k.args.dump();
    EXPECT_EQ(j.destructive, k.destructive) << k.tool << " " << k.args.dump();
    EXPECT_EQ(j.why.empty(), k.expect == Decision::allow) << j.why;
  }
}

TEST_F(Judging, ModesTurnQuestionsIntoAnswers) {
  Judgement destructive{Decision::ask, true, nullptr, {}, "rm cannot be undone"};
  Judgement soft{Decision::ask, false, nullptr, {}, "command substitution always asks"};
  Judgement denied{Decision::deny, false, nullptr, {}, "no"};
  Judgement allowed;
  struct Case {
    ApprovalMode mode;
    Decision destructive, soft, denied, allowed;
  } cases[] = {
      {ApprovalMode::ask, Decision::ask, Decision::ask, Decision::deny, Decision::allow},
      {ApprovalMode::automatic, Decision::ask, Decision::allow, Decision::deny, Decision::allow},
      {ApprovalMode::never, Decision::deny, Decision::deny, Decision::deny, Decision::allow},
      {ApprovalMode::yolo, Decision::allow, Decision::allow, Decision::deny, Decision::allow},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(approval_mode_name(k.mode)));
    EXPECT_EQ(decide_with_mode(destructive, k.mode), k.destructive);
    EXPECT_EQ(decide_with_mode(soft, k.mode), k.soft);
    EXPECT_EQ(decide_with_mode(denied, k.mode), k.denied);
    EXPECT_EQ(decide_with_mode(allowed, k.mode), k.allowed);
    EXPECT_EQ(parse_approval_mode(approval_mode_name(k.mode)), k.mode);
  }
  EXPECT_FALSE(parse_approval_mode("Auto"));
}

TEST_F(Judging, PathRulesSeeThroughLinksAndDotsButNotOutside) {
  test::write_text(project / ".env", "SECRET=1\n");
  test::write_text(project / "src/main.c", "int main;\n");
  ASSERT_EQ(::symlink((project / ".env").c_str(), (project / "src/config").c_str()), 0);
  test::TempDir outside;
  test::write_text(outside / ".env", "elsewhere\n");
  ASSERT_EQ(::symlink(outside.path().c_str(), (project / "out").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (project / "src/away").c_str()), 0);
  rules(R"({"rules": [{"path": "**/.env*", "decision": "deny"},
                      {"tool": "write_file", "path": "src/**", "decision": "allow"},
                      {"tool": "delete_path", "path": "src/*", "decision": "allow"}]})");
  struct Case {
    std::string tool;
    Json args;
    Decision expect;
  } cases[] = {
      {"read_file", {{"path", ".env"}}, Decision::deny},
      {"read_file", {{"path", "src/config"}}, Decision::deny},  // a link to it
      {"read_file", {{"path", project / ".env"}}, Decision::deny},
      {"read_file", {{"path", "src/../.env"}}, Decision::deny},
      {"read_file", {{"path", "src/main.c"}}, Decision::allow},
      {"read_file", {{"path", "out/.env"}}, Decision::deny},         // its name as written matches
      {"read_file", {{"path", outside / ".env"}}, Decision::allow},  // outside: no path rule
      {"read_file", {{"path", "../" + path_basename(outside.path()) + "/.env"}}, Decision::allow},
      {"glob_read", {{"pattern", "**/.e*"}}, Decision::deny},
      {"copy_path", {{"src", "src/main.c"}, {"dest", "backup.env"}}, Decision::allow},
      {"copy_path", {{"src", "src/main.c"}, {"dest", ".env.bak"}}, Decision::deny},
      {"delete_path", {{"path", "src/main.c"}}, Decision::allow},
      {"delete_path", {{"path", "src/../main.c"}}, Decision::ask},
      {"delete_path", {{"path", "/etc/passwd"}}, Decision::ask},
      {"delete_path", {{"path", "src/away"}}, Decision::ask},  // written inside, resolved outside
      {"run_command", {{"command", "cat .env"}}, Decision::deny},
      {"run_command", {{"command", "cat src/config"}}, Decision::deny},
      {"run_command", {{"command", "cat .e*"}}, Decision::deny},
      {"run_command", {{"command", "grep -r x --file=.env"}}, Decision::deny},
      {"run_command", {{"command", "wc < .env"}}, Decision::deny},
      {"run_command", {{"command", "cat src/main.c"}}, Decision::allow},
  };
  for (const auto& k : cases) {
    Judgement j = judge(k.tool, k.args);
    EXPECT_EQ(j.decision, k.expect) << k.tool << " " << k.args.dump() << ": " << j.why;
  }
}

TEST_F(Judging, AllowRulesMatchTheWordsAsWrittenDenyRulesSeeThrough) {
  rules(R"({"rules": [{"command": ["rm", "-rf", "build"], "decision": "allow"},
                      {"command": ["git", "push"], "decision": "deny", "why": "not from here"},
                      {"command": [["npm", "yarn"], "test"], "decision": "allow"}]})");
  struct Case {
    std::string command;
    Decision expect;
  } cases[] = {
      {"rm -rf build", Decision::allow},
      {"rm -rf build/../src", Decision::ask},  // whole words only
      {"sudo rm -rf build", Decision::ask},
      {"CLEAN=1 rm -rf build", Decision::ask},
      {"rm -rf $DIR", Decision::ask},
      {"git push", Decision::deny},
      {"git -C sub push origin", Decision::deny},
      {"sudo -u me git push", Decision::deny},
      {"env A=1 git push", Decision::deny},
      {"git $SUB", Decision::ask},  // could be push
      {"sh -c 'git push'", Decision::deny},
      {"echo `git push`", Decision::deny},
      {"yarn test", Decision::allow},
      {"npm run test", Decision::allow},  // the default: nothing on the list
  };
  for (const auto& k : cases) {
    Judgement j = shell(k.command);
    EXPECT_EQ(j.decision, k.expect) << k.command << ": " << j.why;
  }
  Judgement push = shell("git push");
  ASSERT_NE(push.rule, nullptr);
  EXPECT_EQ(push.rule->source.location(), "~/.velkor_rules.json:2");
  EXPECT_EQ(push.why, "not from here");
  EXPECT_EQ(push.matched.size(), 1u);
}

TEST_F(Judging, LinesTheShellWouldNotRunAskAndLongOnesAreJudgedWhole) {
  rules(R"({"rules": [{"command": ["true"], "decision": "allow"}]})");
  EXPECT_EQ(shell(std::string("ls\0; rm -rf x", 14)).decision, Decision::ask);
  EXPECT_EQ(shell("echo 'unbalanced").decision, Decision::ask);
  std::string many = "true";
  for (int i = 0; i < 100000; ++i) many += " && true";
  Judgement j = shell(many);
  EXPECT_EQ(j.decision, Decision::allow);
  EXPECT_EQ(shell(many + " && rm x").decision, Decision::ask);
}

}  // namespace
}  // namespace velkor
