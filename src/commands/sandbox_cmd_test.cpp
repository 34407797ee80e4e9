#include <gtest/gtest.h>

#include <filesystem>

#include "agent/agent.h"
#include "agent_fixture.h"
#include "commands/table.h"
#include "term/style.h"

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

}  // namespace
}  // namespace velkor
