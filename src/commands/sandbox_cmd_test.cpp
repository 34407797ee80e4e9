#include <gtest/gtest.h>

#include <filesystem>

#include "agent/agent.h"
#include "agent_fixture.h"
#include "commands/table.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

class SandboxCommand : public test::AgentTest {
 protected:
  void sandbox(const std::string& rest) { find_command("/sandbox")(agent, rest); }
};

TEST_F(SandboxCommand, ShowsTheModeTheBackendAndWhatIsWritable) {
  std::filesystem::create_directories(project / ".git");
  agent.sandbox = std::make_shared<Sandbox>(SandboxSettings{SandboxMode::workspace, false, false},
                                            BackendProbe{"/nonexistent/bwrap", true});
  sandbox("");
  const std::string text = strip_ansi(out.text());
  const auto& report = agent.sandbox->backend();
  ASSERT_EQ(report.backend, SandboxBackend::landlock) << text;
  EXPECT_NE(text.find("  Sandbox\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Mode          workspace\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Network       off\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Required      no\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Backend       Landlock ABI " + std::to_string(report.landlock_abi) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  Passed over   bubblewrap: "), std::string::npos) << text;
  EXPECT_NE(text.find("  Writable      " + project.path() + ", TMPDIR (one per run)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  Kept          " + project.path() + "/.git\n"), std::string::npos) << text;
}

TEST_F(SandboxCommand, SetsTheModeForTheSession) {
  agent.sandbox = std::make_shared<Sandbox>(SandboxSettings{}, BackendProbe{"bwrap", true});
  sandbox("read-only");
  EXPECT_EQ(agent.sandbox->settings.mode, SandboxMode::read_only);
  EXPECT_EQ(strip_ansi(out.text()),
            "  ✓ sandbox = read-only · " + agent.sandbox->backend().description() + "\n");
  out.clear();
  sandbox("OFF");
  EXPECT_EQ(agent.sandbox->settings.mode, SandboxMode::off);
  EXPECT_EQ(strip_ansi(out.text()), "  ✓ sandbox = off\n");
  out.clear();
  sandbox("strict");
  EXPECT_EQ(out.text(), c(bRED, "  Usage: /sandbox [off|workspace|read-only]") + "\n");
  EXPECT_EQ(agent.sandbox->settings.mode, SandboxMode::off);
}

TEST_F(SandboxCommand, TurningItOnWithoutABackendWarns) {
  agent.sandbox =
      std::make_shared<Sandbox>(SandboxSettings{}, BackendProbe{"/nonexistent/bwrap", false});
  sandbox("workspace");
  const std::string text = strip_ansi(out.text());
  EXPECT_NE(text.find("  ✓ sandbox = workspace · none\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  ⚠  No sandbox can confine commands here (bubblewrap: "), std::string::npos)
      << text;
}

TEST_F(SandboxCommand, TheShellCommandsRunConfined) {
  test::TempDir outside;
  test::ScopedEnv python("VELKOR_PYTHON", "/usr/bin/python3");
  agent.sandbox = std::make_shared<Sandbox>(SandboxSettings{SandboxMode::workspace, false, false},
                                            BackendProbe{"bwrap", true});
  find_command("/run")(agent, "echo x > " + outside / "run.txt");
  EXPECT_FALSE(test::exists(outside / "run.txt"));
  find_command("/py")(agent, "open('" + outside / "py.txt" + "', 'w')");
  EXPECT_FALSE(test::exists(outside / "py.txt"));
  EXPECT_NE(strip_ansi(out.text())
                .find("blocked by the sandbox: a change outside the working directory (" +
                      outside / "py.txt)"),
            std::string::npos)
      << out.text();
  test::write_text(project / "prof.py", "open('" + outside / "profile.txt" + "', 'w')\n");
  try {
    find_command("/profile")(agent, "prof.py");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(test::exists(outside / "profile.txt"));
  // Inside the working directory they work as ever.
  find_command("/py")(agent, "open('made.txt', 'w').write('ok')");
  EXPECT_EQ(test::read_text(project / "made.txt"), "ok");
}

}  // namespace
}  // namespace velkor
