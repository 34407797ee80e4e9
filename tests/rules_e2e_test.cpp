// The approval rules through the real binary: `velkor rules check` on the shared table, a task in
// never mode, a rule file that stops start-up, and the approval of a project's rule file.
#include <gtest/gtest.h>

#include "platform/json_text.h"
#include "pty_fixture.h"
#include "rules_table.h"

namespace velkor::test {
namespace {

class RulesE2E : public PtyFixture {
 protected:
  RunResult check(const std::string& command) {
    RunOptions o;
    o.args = {"rules", "check", "--", command};
    o.env = env();
    o.cwd = project.path();
    return run_velkor(o);
  }
  RunResult task(std::vector<std::string> extra) {
    std::vector<std::string> args{project.path(), "-p", "clean up"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, std::nullopt);
  }
};

TEST_F(RulesE2E, RulesCheckAgreesWithTheTable) {
  write_text(home / ".velkor_rules.json", kTableRules);
  for (const auto& f : kTableFiles) write_text(project / f, "x\n");
  for (const auto& k : kCommandTable) {
    SCOPED_TRACE(k.command);
    RunResult r = check(k.command);
    const int status = k.expect == "allow" ? 0 : k.expect == "ask" ? 1 : 2;
    EXPECT_EQ(r.status, status) << r.out << r.err;
    ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    Json j = parse_json(r.out);
    EXPECT_EQ(j["command"], k.command);
    EXPECT_EQ(j["decision"], k.expect);
    EXPECT_EQ(j["why"].is_null(), k.expect == "allow") << r.out;
  }
  // The rules that matched come with their file and line.
  Json push = parse_json(check("git push origin main").out);
  ASSERT_EQ(push["rules"].size(), 1u) << push.dump();
  EXPECT_EQ(push["rules"][0], Json({{"file", "~/.velkor_rules.json"},
                                    {"line", 2},
                                    {"decision", "ask"},
                                    {"tool", "run_command"},
                                    {"command", {"git", "push"}},
                                    {"why", "pushes leave the machine"}}));
  EXPECT_EQ(push["why"], "pushes leave the machine");
}

TEST_F(RulesE2E, RulesCheckReportsABrokenFileAndWaitingApprovals) {
  write_text(project / ".velkor/rules.json", "{\"rules\": [\n  {\"decision\": \"alow\"}]}");
  RunResult broken = check("ls");
  EXPECT_EQ(broken.status, 2);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err, ".velkor/rules.json:2: \"decision\" is \"allow\", \"ask\" or \"deny\"\n");

  write_text(project / ".velkor/rules.json",
             R"({"rules": [{"command": ["rm", "-rf", "build"], "decision": "allow"}]})");
  RunResult waiting = check("rm -rf build");
  EXPECT_EQ(waiting.status, 1) << waiting.out;
  EXPECT_EQ(parse_json(waiting.out)["unapproved"], Json::array({".velkor/rules.json"}));
  // The check approves nothing.
  EXPECT_FALSE(exists(home / ".velkor_rules_trust.json"));
}

TEST_F(RulesE2E, NeverModeTaskListsTheDenialAndStartsNoProcess) {
  write_text(project / "keep/file.txt", "x");
  const Json args{{"command", "touch started && rm -rf keep"}};
  for (bool fail_on_deny : {false, true}) {
    SCOPED_TRACE(fail_on_deny ? "--fail-on-deny" : "");
    provider.push(FakeResponse::tool_call("run_command", args, "call_1"));
    provider.push(FakeResponse::text({"Nothing was removed: the command needed approval."}));
    std::vector<std::string> extra{"--output-format", "json"};
    if (fail_on_deny) extra.push_back("--fail-on-deny");
    RunResult r = task(extra);
    EXPECT_EQ(r.status, fail_on_deny ? 3 : 0) << r.out << r.err;
    Json j = parse_json(r.out);
    EXPECT_EQ(j["outcome"], "answered");
    EXPECT_EQ(j["denials"],
              Json::array(
                  {Json{{"name", "run_command"}, {"arguments", args}, {"rule", "needs approval"}}}))
        << r.out;
    EXPECT_FALSE(exists(project / "started"));
    EXPECT_TRUE(exists(project / "keep/file.txt"));
    EXPECT_EQ(r.err.find("Confirm?"), std::string::npos) << r.err;
  }
  // Shown as text, the denial ends the task with 3 all the same; a task without one with 0.
  provider.push(FakeResponse::tool_call("run_command", args, "call_1"));
  provider.push(FakeResponse::text({"Nothing was removed: the command needed approval."}));
  RunResult text = task({"--fail-on-deny", "--no-banner"});
  EXPECT_EQ(text.status, 3) << text.out;
  EXPECT_NE(text.out.find("✗ needs approval"), std::string::npos) << text.out;
  provider.push(FakeResponse::text({"No tools were needed for this task, so none were called."}));
  EXPECT_EQ(task({"--fail-on-deny", "--no-banner"}).status, 0);
  EXPECT_FALSE(exists(project / "started"));
}

// At a terminal too, a task does not wait for an answer unless a mode that asks is given.
TEST_F(RulesE2E, AOneShotTaskAtATerminalDoesNotAsk) {
  write_text(project / "keep.txt", "x");
  provider.push(FakeResponse::tool_call("delete_path", Json{{"path", "keep.txt"}}, "call_d"));
  provider.push(FakeResponse::text({"The file was kept: the deletion needed approval."}));
  PtySession s({project.path(), "--no-banner", "-p", "delete keep.txt"}, env());
  EXPECT_EQ(s.wait_exit(), 0) << s.output();
  EXPECT_NE(s.output().find("✗ needs approval"), std::string::npos) << s.output();
  EXPECT_EQ(s.output().find("Confirm?"), std::string::npos) << s.output();
  EXPECT_TRUE(exists(project / "keep.txt"));
}

TEST_F(RulesE2E, ABrokenRuleFileStopsStartUp) {
  write_text(home / ".velkor_rules.json", R"({"rules": [
  {"command": ["git", "push"], "decision": "deny",
   "tests": [{"command": "git push", "expect": "ask"}]}
]})");
  provider.push(FakeResponse::text({"never sent"}));
  RunResult r = task({"--no-banner"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("~/.velkor_rules.json:3: test \"git push\" expects ask, the rules give deny "
                       "(line 2)"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(provider.request_count(), 0u);
}

TEST_F(RulesE2E, AProjectFileIsAskedAboutOnceAndAgainWhenItChanges) {
  const std::string rules =
      R"({"rules": [{"command": ["rm", "-rf", "build"], "decision": "allow"}]})";
  write_text(project / ".velkor/rules.json", rules);
  write_text(project / "build/out.o", "x");
  {
    auto s = std::make_unique<PtySession>(std::vector<std::string>{project.path(), "--no-banner"},
                                          env());
    ASSERT_TRUE(s->wait_for("Approve this file? [")) << s->output();
    EXPECT_NE(s->output().find(".velkor/rules.json lets these calls run without asking:"),
              std::string::npos);
    EXPECT_NE(s->output().find("run_command rm -rf build  (line 1)"), std::string::npos);
    s->line("y");
    ASSERT_TRUE(s->wait_for(kPrompt)) << s->output();
    provider.push(
        FakeResponse::tool_call("run_command", Json{{"command", "rm -rf build"}}, "call_1"));
    provider.push(FakeResponse::text({"The build folder is gone, as the rules allow."}));
    s->line("clean");
    ASSERT_TRUE(s->wait_for("as the rules allow")) << s->output();
    EXPECT_EQ(s->output().find("Confirm?"), std::string::npos) << s->output();
    EXPECT_FALSE(exists(project / "build"));
    s->line("/exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
  {
    // Approved once: not asked again.
    auto s = start();
    s->line("/exit");
    EXPECT_EQ(s->wait_exit(), 0);
    EXPECT_EQ(s->output().find("Approve this file?"), std::string::npos) << s->output();
  }
  write_text(project / ".velkor/rules.json", rules + "\n");
  auto s =
      std::make_unique<PtySession>(std::vector<std::string>{project.path(), "--no-banner"}, env());
  ASSERT_TRUE(s->wait_for("Approve this file? [")) << s->output();
  s->line("n");
  ASSERT_TRUE(s->wait_for(kPrompt)) << s->output();
  EXPECT_NE(s->output().find("The allow rules of .velkor/rules.json are ignored"),
            std::string::npos);
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

}  // namespace
}  // namespace velkor::test
