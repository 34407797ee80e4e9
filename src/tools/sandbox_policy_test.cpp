#include "tools/sandbox_policy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_process_runner.h"
#include "platform/paths.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

TEST(SandboxModes, NamesAndTheirModes) {
  struct Case {
    const char* name;
    std::optional<SandboxMode> mode;
  } cases[] = {
      {"off", SandboxMode::off},
      {"workspace", SandboxMode::workspace},
      {"read-only", SandboxMode::read_only},
      {" Workspace ", SandboxMode::workspace},
      {"READ-ONLY", SandboxMode::read_only},
      {"readonly", std::nullopt},
      {"on", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_sandbox_mode(c.name), c.mode);
    if (c.mode) {
      EXPECT_EQ(parse_sandbox_mode(sandbox_mode_name(*c.mode)), c.mode);
    }
  }
}

TEST(SandboxConfinement, TheWorkingDirectoryWritableWithItsRepositoryKept) {
  test::TempDir dir, elsewhere;
  const std::string w = dir.path();
  std::filesystem::create_directories(w + "/.git");
  std::filesystem::create_directories(w + "/.velkor");
  const SandboxSettings workspace{SandboxMode::workspace, true, false};
  Confinement c = confinement_for(workspace, w, true);
  EXPECT_EQ(c.writable, std::vector<std::string>{w});
  EXPECT_EQ(c.kept_read_only, (std::vector<std::string>{w + "/.git", w + "/.velkor"}));
  EXPECT_TRUE(c.network);
  EXPECT_TRUE(c.terminal);

  Confinement ro = confinement_for({SandboxMode::read_only, false, false}, w, false);
  EXPECT_TRUE(ro.writable.empty());
  EXPECT_TRUE(ro.kept_read_only.empty());
  EXPECT_FALSE(ro.network);

  {
    SCOPED_TRACE("a worktree's .git file, and no .velkor");
    std::filesystem::remove_all(w + "/.git");
    std::filesystem::remove_all(w + "/.velkor");
    test::write_text(w + "/.git", "gitdir: " + elsewhere.path() + "\n");
    EXPECT_EQ(confinement_for(workspace, w, false).kept_read_only,
              std::vector<std::string>{w + "/.git"});
  }
  {
    SCOPED_TRACE("a link named .git: what it leads to, when that is inside");
    std::filesystem::remove(w + "/.git");
    std::filesystem::create_directories(w + "/real-git");
    std::filesystem::create_directory_symlink(w + "/real-git", w + "/.git");
    EXPECT_EQ(confinement_for(workspace, w, false).kept_read_only,
              std::vector<std::string>{w + "/real-git"});
    std::filesystem::remove(w + "/.git");
    std::filesystem::create_directory_symlink(elsewhere.path(), w + "/.git");
    EXPECT_TRUE(confinement_for(workspace, w, false).kept_read_only.empty());
  }
}

class SandboxRuns : public ::testing::Test {
 protected:
  test::FakeProcessRunner runner;
  test::TempDir work;
  const BackendProbe kNoBackend{"/nonexistent/bwrap", false};
  ProcessOptions opts() const {
    ProcessOptions o;
    o.cwd = work.path();
    return o;
  }
};

TEST_F(SandboxRuns, OffOrOutsideRunsAsItIsWithoutProbing) {
  Sandbox off({}, kNoBackend, &runner);
  SandboxRun how;
  run_sandboxed(&off, {"true"}, opts(), work.path(), &how);
  EXPECT_FALSE(how.confined);
  EXPECT_FALSE(off.backend_probed());

  Sandbox on({SandboxMode::workspace, false, false}, {"bwrap", true}, &runner);
  run_sandboxed(&on, {"true"}, opts(), work.path(), &how, true);
  EXPECT_FALSE(how.confined);
  ASSERT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(runner.runs[1].argv, std::vector<std::string>{"true"});
  EXPECT_FALSE(runner.runs[1].opts.env);
}

TEST_F(SandboxRuns, ConfinedRunsSayWhatTheyCouldWrite) {
  Sandbox on({SandboxMode::workspace, false, false}, {"bwrap", true}, &runner);
  SandboxRun how;
  run_sandboxed(&on, {"make"}, opts(), work.path(), &how);
  ASSERT_TRUE(how.confined);
  EXPECT_EQ(how.backend, SandboxBackend::bubblewrap);
  ASSERT_EQ(how.confinement.writable.size(), 2u);
  EXPECT_EQ(how.confinement.writable[0], work.path());
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].argv.front(), on.backend().bwrap_path);
  EXPECT_EQ(runner.runs[0].argv.back(), "make");
}

TEST_F(SandboxRuns, WithoutABackendRunsUnconfinedOrRefusesWhenRequired) {
  CaptureOutput out;
  Sandbox none({SandboxMode::workspace, false, false}, kNoBackend, &runner);
  SandboxRun how;
  run_sandboxed(&none, {"make"}, opts(), work.path(), &how);
  run_sandboxed(&none, {"make"}, opts(), work.path(), &how);
  EXPECT_FALSE(how.confined);
  EXPECT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(test::count_lines_starting(strip_ansi(out.text()),
                                       "  ⚠  No sandbox can confine commands here ("),
            1u);

  Sandbox required({SandboxMode::workspace, false, true}, kNoBackend, &runner);
  EXPECT_THROW(run_sandboxed(&required, {"make"}, opts(), work.path()), SandboxRefused);
  ChildOptions child;
  child.argv = {"hook"};
  EXPECT_THROW(start_sandboxed(&required, child, work.path()), SandboxRefused);
  EXPECT_EQ(runner.runs.size(), 2u);
  EXPECT_TRUE(runner.started.empty());
}

TEST_F(SandboxRuns, AHookStartsConfined) {
  Sandbox on({SandboxMode::workspace, false, false}, {"bwrap", true}, &runner);
  ChildOptions child;
  child.argv = {"hook", "--serve"};
  child.cwd = work.path();
  auto started = start_sandboxed(&on, child, work.path());
  ASSERT_EQ(runner.started.size(), 1u);
  ASSERT_TRUE(runner.started[0]->started_with);
  const auto& argv = runner.started[0]->started_with->argv;
  EXPECT_EQ(argv.front(), on.backend().bwrap_path);
  EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()),
            (std::vector<std::string>{"hook", "--serve"}));
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--new-session"), argv.end());
}

}  // namespace
}  // namespace velkor
