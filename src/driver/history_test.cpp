#include "driver/history.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "driver/prompt.h"
#include "platform/line_editor.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

TEST(History, RecordsAsTypedSavesNewest2000AndTrimsOnLoad) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path());
  _hist().clear();
  record_history("  hello  ");
  record_history("   ");
  record_history("/help");
  EXPECT_EQ(_hist(), (std::vector<std::string>{"  hello  ", "/help"}));
  EXPECT_EQ(test::read_text(home / ".velkor_history"), "  hello  \n/help");
  _load_hist();
  EXPECT_EQ(_hist(), (std::vector<std::string>{"  hello", "/help"}));

  _hist().clear();
  for (int i = 1; i <= 2001; ++i) record_history("line " + std::to_string(i));
  EXPECT_EQ(_hist().size(), 2001u);
  std::string file = test::read_text(home / ".velkor_history");
  EXPECT_TRUE(file.starts_with("line 2\n"));
  EXPECT_TRUE(file.ends_with("\nline 2001"));
  _load_hist();
  EXPECT_EQ(_hist().size(), 2000u);
}

TEST(History, ToleratesBinaryAndHugeLines) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path());
  test::write_text(home / ".velkor_history",
                   std::string(200000, 'x') + "\n\xFF\xFE bin \x01\n\n   \nlast");
  _load_hist();
  ASSERT_EQ(_hist().size(), 3u);
  EXPECT_EQ(_hist()[0].size(), 200000u);
  EXPECT_EQ(_hist()[1], "\xEF\xBF\xBD\xEF\xBF\xBD bin \x01");
  EXPECT_EQ(_hist()[2], "last");
}

TEST(PromptLine, DirectoryBranchAndMemoryHint) {
  EXPECT_EQ(prompt_dir("/home/u", "/home/u"), "~/.");
  EXPECT_EQ(prompt_dir("/home/u/src", "/home/u/"), "~/src");
  EXPECT_EQ(prompt_dir("/home/user2", "/home/u"), "/home/user2");
  EXPECT_EQ(prompt_dir("/tmp", "/home/u"), "/tmp");
  EXPECT_EQ(build_prompt("~/src", "main", true),
            "\n" + c(bCYN, BOLD, "~/src") + " " + c(bBLK, "on") + " " + c(bYLW, "main") + " " +
                c(bBLK, "◦ mem") + "\n" + c(bMAG, BOLD, "❯") + " ");
  EXPECT_EQ(build_prompt("/tmp", "", false),
            "\n" + c(bCYN, BOLD, "/tmp") + "\n" + c(bMAG, BOLD, "❯") + " ");
}

TEST(PromptLine, GitBranchOnlyInsideARepositoryWithABranch) {
  test::TempDir dir;
  EXPECT_EQ(git_branch(dir.path()), "");
  ASSERT_EQ(system(("cd '" + dir.path() + "' && git init -q -b topic").c_str()), 0);
  EXPECT_EQ(git_branch(dir.path()), "topic");
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

TEST(PromptLine, TabCompletesCommandsThenPaths) {
  test::TempDir dir;
  test::ScopedEnv home("HOME", dir.path());
  test::write_text(dir / "src/main.cpp", "");
  test::write_text(dir / "setup.sh", "");
  test::write_text(dir / ".hidden", "");
  Agent agent(dir.path());
  EXPECT_EQ(completions(agent, "/c", "/c"), (std::vector<std::string>{"/config", "/credits"}));
  EXPECT_EQ(completions(agent, "/e", "/e"), (std::vector<std::string>{"/exit"}));
  EXPECT_EQ(completions(agent, "/cd s", "s"), (std::vector<std::string>{"setup.sh", "src/"}));
  EXPECT_EQ(completions(agent, "/cd src/m", "src/m"), (std::vector<std::string>{"src/main.cpp"}));
  EXPECT_EQ(completions(agent, "/cd .h", ".h"), (std::vector<std::string>{".hidden"}));
  EXPECT_TRUE(completions(agent, "tell me s", "s").empty());
  EXPECT_TRUE(completions(agent, "/help s", "s").empty());
}

}  // namespace
}  // namespace velkor
