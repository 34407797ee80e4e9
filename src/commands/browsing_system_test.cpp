#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/agent.h"
#include "command_output.h"
#include "commands/browsing.h"
#include "platform/interrupt.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "temp_home.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::run_command;
using test::TempDir;
using test::write_text;

// Runs a shell line in `dir` for setting up a repository; the test fails when it does.
void sh(const std::string& dir, const std::string& line) {
  std::string full = "cd '" + dir + "' && (" + line + ") >/dev/null 2>&1";
  ASSERT_EQ(std::system(full.c_str()), 0) << line;
}

const char* kGit = "git -c user.name=t -c user.email=t@t -c commit.gpgsign=false";

class BrowsingSystem : public ::testing::Test {
 protected:
  TempHome home;
  TempDir dir;
  test::ScopedEnv no_system_config{"GIT_CONFIG_NOSYSTEM", "1"};
  test::ScopedEnv cols{"COLUMNS", "80"};
  Agent agent{dir.path()};

  void make_repo() {
    sh(dir.path(), std::string(kGit) + " init -q -b main");
    write_text(dir / "a.txt", "one\ntwo\n");
    write_text(dir / "name with blank.txt", "x\n");
    sh(dir.path(), std::string(kGit) + " add -A && " + kGit + " commit -q -m init");
  }
};

TEST_F(BrowsingSystem, DiffColoursUnstagedChanges) {
  make_repo();
  write_text(dir / "a.txt", "one\nTWO\n");
  std::string out = run_command(cmd_diff, agent, "a.txt");
  EXPECT_EQ(out.rfind("\n" + c(bBLK, "  diff --git a/a.txt b/a.txt") + "\n", 0), 0u) << out;
  for (const std::string& line :
       {c(bBLK, "  --- a/a.txt"), c(bBLK, "  +++ b/a.txt"), c(bCYN, "  @@ -1,2 +1,2 @@"),
        c(bBLK, "   one"), c(bRED, "  -two"), c(bGRN, "  +TWO")}) {
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
  }
  EXPECT_TRUE(ends_with(out, c(bGRN, "  +TWO") + "\n\n"));
}

TEST_F(BrowsingSystem, DiffFallsBackToHeadForStagedChangesAndTakesNamesWithBlanks) {
  make_repo();
  write_text(dir / "name with blank.txt", "y\n");
  sh(dir.path(), "git add -A");
  std::string out = run_command(cmd_diff, agent, "name with blank.txt");
  EXPECT_NE(out.find(c(bGRN, "  +y")), std::string::npos) << out;
  EXPECT_NE(out.find(c(bRED, "  -x")), std::string::npos) << out;
}

TEST_F(BrowsingSystem, DiffWithoutChangesOutsideARepositoryOrWithoutGit) {
  std::string none = c(bBLK, "  No changes detected.") + "\n";
  write_text(dir / "loose.txt", "x\n");
  EXPECT_EQ(run_command(cmd_diff, agent, "loose.txt"), none);
  make_repo();
  EXPECT_EQ(run_command(cmd_diff, agent, "a.txt"), none);
  write_text(dir / "a.txt", "changed\n");
  TempDir empty_path;
  test::ScopedEnv path{"PATH", empty_path.path()};
  EXPECT_EQ(run_command(cmd_diff, agent, "a.txt"), none);
  EXPECT_EQ(run_command(cmd_diff, agent, "  "), c(bRED, "  Usage: /diff <file>") + "\n");
}

TEST_F(BrowsingSystem, DiffShowsNonUtf8AndControlBytesSafely) {
  make_repo();
  write_text(dir / "a.txt", std::string("one\n\xff\x1b[2J\n"));
  std::string out = run_command(cmd_diff, agent, "a.txt");
  EXPECT_NE(out.find(c(bGRN, "  +\xEF\xBF\xBD^[[2J")), std::string::npos) << out;
}

TEST_F(BrowsingSystem, GitShowsTheBranchAndColoursStatusCodes) {
  make_repo();
  write_text(dir / "added.txt", "a\n");
  sh(dir.path(), "git add added.txt");
  write_text(dir / "added.txt", "b\n");  // AM
  write_text(dir / "a.txt", "changed\n");
  sh(dir.path(), "git add a.txt && rm 'name with blank.txt'");  // M and D
  write_text(dir / "new.txt", "");                              // ??
  std::string expected = "\n" + c(bCYN, BOLD, "  git  ") + c(bYLW, BOLD, "main") + "\n" + "  " +
                         c(bYLW, "M ") + "  a.txt\n" +  //
                         "  " + c(bGRN, "AM") + "  added.txt\n" + "  " + c(bRED, " D") +
                         "  \"name with blank.txt\"\n" + "  " + c(bBLK, "??") + "  new.txt\n\n";
  EXPECT_EQ(run_command(cmd_git, agent, "ignored"), expected);
}

TEST_F(BrowsingSystem, GitCleanTreeDetachedHeadAndCodeWithDButNoA) {
  make_repo();
  EXPECT_EQ(run_command(cmd_git, agent, ""),
            "\n" + c(bCYN, BOLD, "  git  ") + c(bYLW, BOLD, "main") + "\n\n");
  sh(dir.path(), "git checkout -q --detach");
  write_text(dir / "a.txt", "changed\n");
  sh(dir.path(), "git add a.txt && rm a.txt");  // MD
  EXPECT_EQ(run_command(cmd_git, agent, ""), "\n" + c(bCYN, BOLD, "  git  ") + c(bYLW, BOLD, "") +
                                                 "\n" + "  " + c(bRED, "MD") + "  a.txt\n\n");
}

TEST_F(BrowsingSystem, GitOutsideARepositoryOrWithoutGit) {
  std::string not_repo = c(bBLK, "  (not a git repository)") + "\n";
  test::ScopedEnv ceiling{"GIT_CEILING_DIRECTORIES", dir.path()};
  EXPECT_EQ(run_command(cmd_git, agent, ""), not_repo);
  make_repo();
  TempDir empty_path;
  test::ScopedEnv path{"PATH", empty_path.path()};
  EXPECT_EQ(run_command(cmd_git, agent, ""), not_repo);
}

TEST_F(BrowsingSystem, EnvSortsNamesPadsThemAndCutsValues) {
  test::ScopedEnv long_value{"VELKOR_TEST_LONG", std::string(100, 'v')};
  test::ScopedEnv ctrl{"VELKOR_TEST_CTRL", "a\x1b[2Jb\xff"};
  std::string long_name(35, 'Z');
  test::ScopedEnv named{long_name, "value"};
  std::string out = run_command(cmd_env, agent, "");
  std::string long_line =
      "  " + c(bCYN, pad_to("VELKOR_TEST_LONG", 30)) + c(bBLK, std::string(80, 'v')) + "\n";
  std::string ctrl_line =
      "  " + c(bCYN, pad_to("VELKOR_TEST_CTRL", 30)) + c(bBLK, "a^[[2Jb\xEF\xBF\xBD") + "\n";
  EXPECT_NE(out.find(long_line), std::string::npos) << out;
  EXPECT_NE(out.find(ctrl_line), std::string::npos) << out;
  EXPECT_NE(out.find("  " + c(bCYN, long_name) + c(bBLK, "value")), std::string::npos);
  EXPECT_LT(out.find("VELKOR_TEST_CTRL"), out.find("VELKOR_TEST_LONG"));
  EXPECT_LT(out.find("HOME"), out.find("VELKOR_TEST_CTRL"));
  EXPECT_EQ(out.rfind("\n", 0), 0u);
  EXPECT_TRUE(ends_with(out, "\n\n"));
}

TEST_F(BrowsingSystem, WhichFoundMissingUsageAndWithoutTheProgram) {
  write_text(dir / "bin/mytool", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((dir / "bin/mytool").c_str(), 0755), 0);
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  {
    test::ScopedEnv path{"PATH", dir / "bin" + ":" + old_path};
    EXPECT_EQ(run_command(cmd_which, agent, " mytool "),
              c(bWHT, "  " + (dir / "bin/mytool")) + "\n");
    EXPECT_EQ(run_command(cmd_which, agent, "no-such-velkor-program"),
              c(bRED, "  not found") + "\n");
  }
  EXPECT_EQ(run_command(cmd_which, agent, ""), c(bRED, "  Usage: /which <command>") + "\n");
  TempDir empty_path;
  test::ScopedEnv path{"PATH", empty_path.path()};
  EXPECT_EQ(run_command(cmd_which, agent, "sh"), c(bRED, "  not found") + "\n");
}

TEST_F(BrowsingSystem, SysinfoRowsInOrder) {
  std::string out = run_command(cmd_sysinfo, agent, "");
  EXPECT_EQ(out.rfind("\n" + c(bCYN, BOLD, "  System Information") + "\n" +
                          c(bBLK, "  " + repeat("─", 40)) + "\n",
                      0),
            0u)
      << out;
  OsFacts os = os_facts();
  std::size_t at = 0;
  for (const char* key : {"OS", "Machine", "Python", "Hostname", "CPU cores", "Disk /", "Time"}) {
    std::size_t found = out.find("  " + c(bBLK, pad_to(key, 14)) + bWHT, at);
    ASSERT_NE(found, std::string::npos) << key << "\n" << out;
    at = found;
  }
  EXPECT_NE(out.find(c(bWHT, os.name + " " + os.release)), std::string::npos);
  EXPECT_TRUE(ends_with(out, "\n\n"));
}

TEST(BrowsingSysinfo, DiskUsageTextRoundsAndShowsZeroForAnEmptyTotal) {
  struct Case {
    DiskUsage d;
    const char* text;
  } cases[] = {
      {{0, 0, 0}, "0 B / 0 B (0%)"},
      {{1024, 512, 512}, "512 B / 1 KB (50%)"},
      {{1000, 5, 0}, "5 B / 1000 B (0%)"},    // 0.5 rounds to the even 0
      {{1000, 15, 0}, "15 B / 1000 B (2%)"},  // 1.5 rounds to the even 2
      {{1000, 1000, 0}, "1000 B / 1000 B (100%)"},
  };
  for (const auto& tc : cases) EXPECT_EQ(disk_usage_text(tc.d), tc.text);
}

}  // namespace
}  // namespace velkor
