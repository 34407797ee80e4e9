#include "commands/instructions_cmds.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "agent_fixture.h"
#include "commands/files_shell.h"
#include "platform/text.h"
#include "scripted_client.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

const std::string kAnswer = "The answer is long enough to pass without any nudge at all.";

class InstructionCommands : public test::AgentTest {
 protected:
  void SetUp() override { test::write_text(project / ".git/HEAD", "ref: refs/heads/main\n"); }
};

TEST_F(InstructionCommands, InstructionsListTheFilesTheirSizesCutsAndTextWithStandIns) {
  EXPECT_NE(strip_ansi(run(cmd_instructions)).find("No instruction files"), std::string::npos);

  test::write_text(home / ".velkor/AGENTS.md", std::string(40, 'g') + "\n");
  test::write_text(project / "AGENTS.md", "Top \x1b]0;title\x07 rules\n@missing.md\n");
  test::write_text(project / "sub/AGENTS.md", std::string(3000, 's') + "\n");
  test::write_text(project / "sub/deep/AGENTS.md", "deep rules\n");
  test::write_text(project / "sub/bad/AGENTS.md", std::string("\0", 1));
  agent.settings.instruction_bytes = 3020;
  agent.workdir = project / "sub";
  agent.rediscover_instructions();
  agent.instructions.nested_for({project / "sub/deep/x", project / "sub/bad/y"});

  const std::string text = strip_ansi(run(cmd_instructions));
  EXPECT_NE(text.find("Repository   " + project.path()), std::string::npos) << text;
  EXPECT_NE(
      text.find(pad_to("~/.velkor/AGENTS.md", 32) + pad_to("41 bytes", 14) + "  cut by 41 bytes"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(pad_to("AGENTS.md", 32) + pad_to("33 bytes", 14) + "  cut by 14 bytes"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    @missing.md not imported: there is no such file"), std::string::npos);
  EXPECT_NE(text.find(pad_to("sub/AGENTS.md", 32) + "3,001 bytes"), std::string::npos);
  EXPECT_NE(text.find("Added to a tool result"), std::string::npos);
  // The chain took the whole budget: nothing is left for the nested file.
  EXPECT_NE(
      text.find(pad_to("sub/deep/AGENTS.md", 32) + pad_to("11 bytes", 14) + "  cut by 11 bytes"),
      std::string::npos);
  EXPECT_NE(text.find(pad_to("sub/bad/AGENTS.md", 32) + "it is binary"), std::string::npos);
  // The text as the model gets it, controls shown as stand-ins.
  EXPECT_NE(text.find("  │ Top ^[]0;title^G"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("Budget       3,020 bytes of 3,020 bytes"), std::string::npos);
}

TEST_F(InstructionCommands, CdFindsTheFilesOfTheNewDirectory) {
  test::write_text(project / "AGENTS.md", "root\n");
  test::write_text(project / "lib/AGENTS.md", "lib\n");
  test::write_text(project / "lib/CLAUDE.md", "not this one\n");
  test::write_text(project / "app/AGENTS.md", std::string("\0", 1));
  run(cmd_cd, "lib");
  ASSERT_EQ(agent.instructions.chain().size(), 2u);
  EXPECT_EQ(agent.instructions.chain()[1].text, "lib\n");
  EXPECT_NE(agent._sys()[0]["content"].get<std::string>().find("### " + project / "lib/AGENTS.md"),
            std::string::npos);
  EXPECT_NE(run(cmd_cd, "../app").find("Instructions in app/AGENTS.md ignored: it is binary"),
            std::string::npos);
}

TEST_F(InstructionCommands, InitAsksForAnAgentsFileOnlyWhenThereIsNoneAndTakesItIntoUse) {
  fake.tools->on_run = [&](const std::string& name) {
    if (name == "write_file") test::write_text(project / "AGENTS.md", "Build with make.\n");
  };
  model.push(test::ScriptedReply::tool("write_file", {{"path", "AGENTS.md"}, {"content", "x"}}));
  model.push(test::ScriptedReply::text(kAnswer));
  std::string text = run(cmd_init);
  ASSERT_EQ(model.requests.size(), 2u);
  EXPECT_TRUE(model.requests[0].tools_offered);
  EXPECT_EQ(model.requests[0].messages.back()["content"], init_prompt(project.path()));
  EXPECT_NE(text.find(c(bGRN, "  ✓ AGENTS.md is in use from now on (/instructions shows it)")),
            std::string::npos);
  ASSERT_EQ(agent.instructions.chain().size(), 1u);
  EXPECT_EQ(agent.instructions.chain()[0].text, "Build with make.\n");

  text = strip_ansi(run(cmd_init));
  EXPECT_NE(text.find("AGENTS.md already exists: " + project / "AGENTS.md"), std::string::npos);
  EXPECT_EQ(model.requests.size(), 2u);
}

}  // namespace
}  // namespace velkor
