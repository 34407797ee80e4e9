#include "agent/sandbox_check.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "agent/approval.h"
#include "agent_fixture.h"
#include "ansi_template.h"
#include "term/style.h"

namespace velkor {
namespace {

using test::ansi;

const std::string kLongEnough = "A reply that is long enough to pass without a nudge.";

class SandboxCheck : public test::AgentTest {
 protected:
  std::string propose(const std::string& name, const Json& args) {
    agent.messages = Json::array();
    model.push(test::ScriptedReply::tool(name, args, "c1"));
    model.push(test::ScriptedReply::text(kLongEnough));
    agent.chat("go");
    return agent.messages[2]["content"].get<std::string>();
  }

  void use(SandboxSettings s, BackendProbe probe) {
    agent.sandbox = std::make_shared<Sandbox>(s, probe);
  }

  static constexpr SandboxSettings kWorkspace{SandboxMode::workspace, false, false};
  const BackendProbe kNoBackend{"/nonexistent/bwrap", false};
  test::ScriptedAsker& asker = *fake.asker;
};

TEST_F(SandboxCheck, LeavingTheSandboxAlwaysAsks) {
  use(kWorkspace, {"bwrap", true});
  const Json outside{{"command", "git commit -m x"}, {"sandbox", false}};
  asker.push_line("n");
  EXPECT_EQ(propose("run_command", outside),
            "User declined to run this command outside the sandbox.");
  ASSERT_EQ(asker.questions.size(), 1u);
  EXPECT_EQ(asker.questions[0],
            ansi("«93»«1»\n  ⚠  Outside the sandbox: «0»«91»«1»run_command«0»«90»  git commit -m "
                 "x\n«0»«90»  Confirm? [«0»«92»y«0»«90»/«0»«91»N«0»«90»] «0»"));
  EXPECT_TRUE(fake.tools->calls.empty());

  agent._confirm_destructive = false;  // what turns the other questions off leaves this one
  asker.push_line("y");
  EXPECT_EQ(propose("run_command", outside), "ran run_command");
  EXPECT_EQ(asker.questions.size(), 2u);

  // Anything but an explicit false stays inside, without a question.
  EXPECT_EQ(propose("run_command", Json{{"command", "ls"}, {"sandbox", "false"}}),
            "ran run_command");
  EXPECT_EQ(propose("run_command", Json{{"command", "ls"}, {"sandbox", true}}), "ran run_command");
  EXPECT_EQ(asker.questions.size(), 2u);
}

TEST_F(SandboxCheck, WithTheSandboxOffNothingAsks) {
  use({}, kNoBackend);
  EXPECT_EQ(propose("run_command", Json{{"command", "ls"}, {"sandbox", false}}), "ran run_command");
  EXPECT_EQ(propose("run_python", Json{{"code", "print(1)"}}), "ran run_python");
  EXPECT_TRUE(asker.questions.empty());
  EXPECT_FALSE(agent.sandbox->backend_probed());
}

TEST_F(SandboxCheck, WithoutABackendOneWarningAndAQuestionForEveryRun) {
  use(kWorkspace, kNoBackend);
  asker.push_line("y");
  asker.push_line("n");
  EXPECT_EQ(propose("run_command", Json{{"command", "make\nmake test"}}), "ran run_command");
  EXPECT_EQ(propose("run_python", Json{{"code", "print(1)"}}),
            "User declined to run this without a sandbox.");
  ASSERT_EQ(asker.questions.size(), 2u);
  EXPECT_EQ(asker.questions[0],
            ansi("«93»«1»\n  ⚠  No sandbox: «0»«91»«1»run_command«0»«90»  make …\n«0»"
                 "«90»  Confirm? [«0»«92»y«0»«90»/«0»«91»N«0»«90»] «0»"));
  const std::string text = strip_ansi(out.text());
  EXPECT_EQ(test::count_lines_starting(text, "  ⚠  No sandbox can confine commands here ("), 1u)
      << text;
  EXPECT_NE(text.find("Install bubblewrap (apt install bubblewrap)"), std::string::npos);
  // The other tools are none of the sandbox's business.
  EXPECT_EQ(propose("read_file", Json{{"path", "x"}}), "ran read_file");
  EXPECT_EQ(asker.questions.size(), 2u);
}

TEST_F(SandboxCheck, WithoutABackendARequiredSandboxRefuses) {
  use({SandboxMode::read_only, false, true}, kNoBackend);
  const std::string got = propose("run_command", Json{{"command", "ls"}});
  EXPECT_TRUE(got.starts_with("Refused: sandbox_required=true and no sandbox works here (")) << got;
  EXPECT_TRUE(asker.questions.empty());
  EXPECT_TRUE(fake.tools->calls.empty());
}

TEST_F(SandboxCheck, TheApprovalModeHasItsSay) {
  const Json outside{{"command", "git commit -m x"}, {"sandbox", false}};
  const Json plain{{"command", "make"}};
  struct Case {
    ApprovalMode mode;
    bool leave_asks;         // "sandbox": false with a working backend
    std::string no_backend;  // a plain call without a backend: "ask", "ran" or the denial
  } cases[] = {
      {ApprovalMode::ask, true, "ask"},
      {ApprovalMode::automatic, true, "ran"},
      {ApprovalMode::yolo, true, "ran"},
      {ApprovalMode::never, false, kNeedsApproval},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(approval_mode_name(c.mode)));
    set_approval(agent, c.mode);
    use(kWorkspace, {"bwrap", true});
    asker.questions.clear();
    asker.push_line("n");
    std::string got = propose("run_command", outside);
    EXPECT_EQ(got, c.leave_asks ? "User declined to run this command outside the sandbox."
                                : std::string(kNeedsApproval));
    EXPECT_EQ(asker.questions.size(), c.leave_asks ? 1u : 0u);

    use(kWorkspace, kNoBackend);
    asker.questions.clear();
    asker.answers.clear();
    asker.push_line("y");
    got = propose("run_command", plain);
    if (c.no_backend == "ask") {
      EXPECT_EQ(asker.questions.size(), 1u);
      EXPECT_EQ(got, "ran run_command");
    } else {
      EXPECT_TRUE(asker.questions.empty());
      EXPECT_EQ(got, c.no_backend == "ran" ? "ran run_command" : c.no_backend);
    }
    asker.answers.clear();
  }
}

TEST_F(SandboxCheck, AWorkingBackendNeedsNoQuestion) {
  use(kWorkspace, {"bwrap", true});
  EXPECT_EQ(propose("run_command", Json{{"command", "ls"}}), "ran run_command");
  EXPECT_TRUE(asker.questions.empty());
  EXPECT_EQ(agent.sandbox->backend().backend, SandboxBackend::bubblewrap);
}

}  // namespace
}  // namespace velkor
