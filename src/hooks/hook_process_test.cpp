#include "hooks/hook_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "child_census.h"
#include "fake_process_runner.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::TempDir;

HookSpawn spawn_in(const TempDir& dir) {
  HookSpawn s;
  s.cwd = dir.path();
  s.env = environment_with({{"VELKOR_PROJECT_DIR", dir.path()}});
  return s;
}

HookProcessResult run_one(const std::string& command, double timeout, const TempDir& dir,
                          std::string_view input = "{}") {
  auto results = run_hook_processes({{command, timeout}}, input, spawn_in(dir));
  return results.at(0);
}

pid_t pid_in(const std::string& path) {
  for (int i = 0; i < 500 && !path_exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(path);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

TEST(HookProcess, HookReadsInputInItsDirectoryAndEnvironment) {
  TempDir dir;
  HookProcessResult r =
      run_one("cat; echo; pwd; echo \"$VELKOR_PROJECT_DIR\" >&2; exit 3", 10, dir, "{\"a\": 1}");
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "{\"a\": 1}\n" + dir.path());
  EXPECT_EQ(r.err, dir.path());
}

TEST(HookProcess, HookThatNeverReadsItsInputIsNotWaitedFor) {
  TempDir dir;
  HookProcessResult r = run_one("echo done", 10, dir, std::string(4 << 20, 'x'));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "done");
}

TEST(HookProcess, FloodOfOutputEndsTheHook) {
  TempDir dir;
  HookProcessResult r =
      run_one("echo start >&2; yes 0123456789abcdef | head -c 104857600", 60, dir);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.out_over);
  EXPECT_LE(r.out.size(), kMaxHookOutput);
  EXPECT_EQ(r.err, "start");
  HookProcessResult errors = run_one("yes 0123456789abcdef >&2", 0.5, dir);
  EXPECT_TRUE(errors.timed_out);
  EXPECT_LE(errors.err.size(), kMaxHookError);
  HookProcessResult one_line = run_one("head -c 3000000 /dev/zero | tr '\\0' a", 60, dir);
  EXPECT_TRUE(one_line.out_over);
  EXPECT_LE(one_line.out.size(), kMaxHookOutput);
}

TEST(HookProcess, HelperLeftHoldingTheOutputDoesNotHoldTheHook) {
  TempDir dir;
  // One helper stays in the hook's group (killed with it), one makes a session of its own.
  HookProcessResult r = run_one(
      "sleep 30 & echo $! > in_group; setsid sh -c 'echo $$ > own; exec sleep 30' & "
      "echo '{}'",
      20, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "{}");
  const pid_t in_group = pid_in(dir / "in_group");
  const pid_t own = pid_in(dir / "own");
  ASSERT_GT(in_group, 0);
  EXPECT_TRUE(test::gone(in_group));
  if (own > 0) ::kill(own, SIGKILL);
  reap_orphans();
}

TEST(HookProcess, TimeOutKillsAHookThatIgnoresSigterm) {
  TempDir dir;
  HookProcessResult r = run_one("trap '' TERM; sleep 30 & echo $! > pid; wait", 0.3, dir);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.status);
  const pid_t sleeper = pid_in(dir / "pid");
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(test::gone(sleeper));
}

// Each hook waits for the other to have started: run one after the other, both would time out.
TEST(HookProcess, HooksOfOneEventRunTogether) {
  TempDir dir;
  auto results = run_hook_processes({{"touch a; while [ ! -e b ]; do sleep 0.01; done; echo A", 10},
                                     {"touch b; while [ ! -e a ]; do sleep 0.01; done; echo B", 10},
                                     {"exit 4", 10}},
                                    "{}", spawn_in(dir));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].out, "A");
  EXPECT_EQ(results[1].out, "B");
  EXPECT_EQ(results[2].status, 4);
  for (const auto& r : results) EXPECT_FALSE(r.timed_out);
}

TEST(HookProcess, CtrlCKillsTheHooksAndPassesOn) {
  TempDir dir;
  install_interrupt_handlers();
  std::thread presser([&] {
    if (pid_in(dir / "pid") > 0) raise_interrupt();
  });
  EXPECT_THROW(run_hook_processes({{"echo $$ > pid; exec sleep 30", 60}, {"sleep 30", 60}}, "{}",
                                  spawn_in(dir)),
               Interrupted);
  presser.join();
  EXPECT_FALSE(interrupt_pending());
  EXPECT_TRUE(test::gone(pid_in(dir / "pid")));
}

TEST(HookProcess, EveryHookStartsThroughTheStarter) {
  test::FakeProcessRunner runner;
  runner.next_child().start_errno = ENOENT;
  test::ScriptedChild& second = runner.next_child();
  second.say("{}");
  second.on_input = [](test::ScriptedChild& c, std::string_view) { c.status = 0; };
  HookSpawn spawn;
  spawn.cwd = "/w";
  spawn.env = {"A=1"};
  spawn.start = [&](const ChildOptions& o) { return runner.start(o); };
  auto results = run_hook_processes({{"first", 5}, {"second", 5}}, "{\"x\": 1}", spawn);
  ASSERT_EQ(runner.started.size(), 2u);
  const ChildOptions& opts = *runner.started[1]->started_with;
  EXPECT_EQ(opts.argv, shell_argv("second"));
  EXPECT_EQ(opts.cwd, "/w");
  EXPECT_EQ(opts.env, std::vector<std::string>{"A=1"});
  EXPECT_EQ(runner.started[1]->input, "{\"x\": 1}");
  EXPECT_TRUE(runner.started[1]->input_closed);
  EXPECT_NE(results[0].start_error.find("No such file"), std::string::npos);
  EXPECT_EQ(results[1].status, 0);
  EXPECT_EQ(results[1].out, "{}");
}

}  // namespace
}  // namespace velkor
