#include "driver/hooks_setup.h"

#include <gtest/gtest.h>

#include "agent/hook_calls.h"
#include "agent_fixture.h"
#include "hook_fixtures.h"
#include "hooks/hooks.h"

namespace velkor {
namespace {

const std::string kLongEnough = "A reply that is long enough to pass without a nudge.";

std::string settings_with(const std::string& command, const std::string& event = "PreToolUse") {
  return R"({"hooks": {")" + event +
         R"(": [{"matcher": "Read", "hooks": [{"type": "command", "command": ")" + command +
         R"("}]}]}})";
}

class HookInstall : public test::AgentTest {
 protected:
  // A fresh start of the session: what the last one installed is gone.
  void start(bool can_ask) {
    agent.hooks.reset();
    agent.checks.resize(1);
    out.clear();
    asker.questions.clear();
    install_hooks(agent, can_ask);
  }

  std::string project_file() const { return project / ".velkor/settings.json"; }
  std::string screen() const { return strip_ansi(out.text()); }

  test::ScriptedAsker& asker = *fake.asker;
};

TEST_F(HookInstall, NoSettingsNoHooks) {
  start(true);
  EXPECT_FALSE(agent.hooks);
  EXPECT_EQ(agent.checks.size(), 1u);
  EXPECT_TRUE(out.text().empty());
}

TEST_F(HookInstall, UserHooksRunWithoutAQuestion) {
  test::write_text(home / ".velkor_settings.json", settings_with("exit 2"));
  start(true);
  ASSERT_TRUE(agent.hooks);
  EXPECT_EQ(agent.checks.size(), 2u);
  EXPECT_TRUE(asker.questions.empty());
  model.push(test::ScriptedReply::tool("read_file", Json{{"path", "x"}}, "c1"));
  model.push(test::ScriptedReply::text(kLongEnough));
  agent.chat("go");
  EXPECT_EQ(agent.messages[2]["content"], "blocked by hook exit 2");
}

TEST_F(HookInstall, BrokenFileIsOneErrorAndTheOtherFileStillLoads) {
  test::write_text(home / ".velkor_settings.json", "{\n  \"hooks\": {\n    oops\n}");
  test::write_text(project_file(),
                   R"({"hooks": {"Stop": [{"hooks": [{"command": "true"}]}],
                       "PreToolUse": [{"matcher": "Read(", "hooks": [{"command": "x"}]}]}})");
  asker.push_line("y");
  start(true);
  ASSERT_TRUE(agent.hooks);
  ASSERT_EQ(agent.hooks->entries().size(), 1u);
  EXPECT_EQ(agent.hooks->entries()[0].command.event, HookEvent::stop);
  EXPECT_EQ(
      test::count_lines_starting(screen(), "  ⚠  " + (home / ".velkor_settings.json") + ": line 3"),
      1u)
      << screen();
  EXPECT_NE(screen().find("the matcher 'Read(' is not a valid regular expression"),
            std::string::npos);
  EXPECT_EQ(agent.hooks->notes.size(), 2u);
}

TEST_F(HookInstall, ProjectHooksRunOnlyOnceApprovedAndAreAskedAgainWhenTheyChange) {
  test::write_text(project_file(), settings_with("./guard.sh"));
  asker.push_line("n");
  start(true);
  ASSERT_EQ(asker.questions.size(), 1u);
  EXPECT_NE(strip_ansi(asker.questions[0]).find("PreToolUse Read  ./guard.sh"), std::string::npos);
  EXPECT_TRUE(agent.hooks->entries().empty());
  EXPECT_EQ(agent.checks.size(), 1u);
  EXPECT_NE(screen().find("are not approved and do not run"), std::string::npos);

  asker.push_line("y");
  start(true);
  EXPECT_EQ(asker.questions.size(), 1u);
  ASSERT_EQ(agent.hooks->entries().size(), 1u);
  EXPECT_EQ(test::mode_of(home / ".velkor_hooks_trust.json"), 0600u);

  start(true);  // approved: no question
  EXPECT_TRUE(asker.questions.empty());
  EXPECT_EQ(agent.hooks->entries().size(), 1u);

  // Other settings of the file may change; its hooks may not.
  test::write_text(project_file(), R"({"model": "m", )" + settings_with("./guard.sh").substr(1));
  start(true);
  EXPECT_TRUE(asker.questions.empty());
  test::write_text(project_file(), settings_with("./guard.sh --strict"));
  start(false);
  EXPECT_TRUE(asker.questions.empty());
  EXPECT_TRUE(agent.hooks->entries().empty());
  EXPECT_EQ(test::count_lines_starting(screen(), "  ⚠  The hooks of " + project_file() +
                                                     " are not approved and do not run; start "
                                                     "velkor here at a terminal to approve them"),
            1u)
      << screen();
  EXPECT_EQ(screen().find('\n'), screen().size() - 1);  // that one line and nothing else
}

TEST_F(HookInstall, HooksRunInTheSandbox) {
  test::TempDir outside;
  const std::string target = outside / "from-hook.txt";
  test::write_text(home / ".velkor_settings.json",
                   settings_with("echo x > " + target + "; echo y > inside.txt; exit 0"));
  agent.sandbox = std::make_shared<Sandbox>(SandboxSettings{SandboxMode::workspace, false, false},
                                            BackendProbe{"bwrap", true});
  start(true);
  model.push(test::ScriptedReply::tool("read_file", Json{{"path", "x"}}, "c1"));
  model.push(test::ScriptedReply::text(kLongEnough));
  agent.chat("go");
  EXPECT_FALSE(test::exists(target));
  EXPECT_EQ(test::read_text(project / "inside.txt"), "y\n");
}

TEST_F(HookInstall, SessionHooksRunAtStartAndEnd) {
  test::write_text(home / ".velkor_settings.json",
                   R"({"hooks": {"SessionStart": [{"hooks": [{"command": "cat > start.json"}]}],
                                 "SessionEnd": [{"hooks": [{"command": "cat > end.json"}]}]}})");
  start(false);
  {
    HookSession session(agent, "resume");
    EXPECT_EQ(parse_json(test::read_text(project / "start.json"))["source"], "resume");
    EXPECT_FALSE(test::exists(project / "end.json"));
  }
  EXPECT_EQ(parse_json(test::read_text(project / "end.json"))["hook_event_name"], "SessionEnd");
}

}  // namespace
}  // namespace velkor
