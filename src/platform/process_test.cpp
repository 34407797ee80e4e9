#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_census.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "tool_test_support.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;
using test::gone;
using test::proc_state;
using test::zombie_children;
using tooltest::TempDir;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::vector<pid_t> read_pids(const std::string& path) {
  std::ifstream in(path);
  std::vector<pid_t> out;
  pid_t p;
  while (in >> p) out.push_back(p);
  return out;
}

bool wait_for_file(const std::string& path, double secs) {
  auto until = Clock::now() + std::chrono::duration<double>(secs);
  while (Clock::now() < until) {
    if (tooltest::exists(path) && !tooltest::get(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Process, CapturesBothStreamsAndTheStatus) {
  TempDir wd;
  ProcessOptions o;
  o.cwd = wd.path();
  ProcessResult r = run_shell_captured("echo out; echo err >&2; pwd; exit 3", o);
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "out\n" + wd.path() + "\n");
  EXPECT_EQ(r.err, "err\n");
  r = run_shell_captured("kill -9 $$", o);
  EXPECT_EQ(r.status, -9);
  r = run_process({"printf", "%s|", "a b", "$HOME"}, o);
  EXPECT_EQ(r.out, "a b|$HOME|");  // an argument vector passes no shell
}

TEST(Process, MuchOutputOnBothStreamsDoesNotBlock) {
  ProcessOptions o;
  o.timeout_secs = 20;
  ProcessResult r =
      run_shell_captured("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2", o);
  EXPECT_EQ(r.out.size(), 3000000u);
  EXPECT_EQ(r.err.size(), 2000000u);
  o.max_capture = 1000;
  r = run_shell_captured("head -c 5000 /dev/zero", o);
  EXPECT_EQ(r.out.size(), 1000u);
  EXPECT_TRUE(r.out_truncated);
  EXPECT_FALSE(r.err_truncated);
}

TEST(Process, StartFailuresNameThePath) {
  TempDir wd;
  ProcessOptions o;
  o.cwd = wd / "gone";
  try {
    run_shell_captured("true", o);
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + wd / "gone" + "'");
  }
  o.cwd = wd.path();
  try {
    run_process({"velkor-no-such-program"}, o);
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(std::string(e.what()),
              "[Errno 2] No such file or directory: 'velkor-no-such-program'");
  }
  EXPECT_EQ(find_program("sh").empty(), false);
  EXPECT_EQ(find_program("velkor-no-such-program"), "");
}

TEST(Process, MergedLinesArriveOneByOne) {
  std::vector<std::string> lines;
  ProcessOptions o;
  o.mode = OutputMode::merged_lines;
  o.on_line = [&](std::string_view l) { lines.emplace_back(l); };
  ProcessResult r =
      run_process(shell_argv("printf 'a\\r\\nb\\rc\\n'; echo err >&2; sleep 0.1; printf tail"), o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "err", "tail"}));
  EXPECT_EQ(r.out, "");
}

TEST(Process, AFailingLineHandlerKillsTheChild) {
  TempDir wd;
  ProcessOptions o;
  o.mode = OutputMode::merged_lines;
  o.on_line = [](std::string_view) { throw std::runtime_error("stop"); };
  auto start = Clock::now();
  EXPECT_THROW(run_process(shell_argv("echo $$ > " + wd / "pid" + "; echo x; exec sleep 30"), o),
               std::runtime_error);
  EXPECT_LT(seconds_since(start), 5);
  auto pids = read_pids(wd / "pid");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(gone(pids[0]));
}

TEST(Process, TimeOutKillsTheCommandAndEverythingItStarted) {
  TempDir wd;
  ProcessOptions o;
  o.timeout_secs = 1;
  auto start = Clock::now();
  ProcessResult r = run_shell_captured(
      "sleep 30 & echo $! > " + wd / "pids" + "; echo $$ >> " + wd / "pids" + "; sleep 60", o);
  double took = seconds_since(start);
  EXPECT_TRUE(r.timed_out);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 2.0);
  auto pids = read_pids(wd / "pids");
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t p : pids) EXPECT_TRUE(gone(p)) << p;
}

TEST(Process, TimeOutReturnsAlthoughAnEscapedProcessHoldsThePipes) {
  TempDir wd;
  ProcessOptions o;
  o.timeout_secs = 1;
  auto start = Clock::now();
  ProcessResult r = run_shell_captured(
      "setsid sleep 30 & echo $! > " + wd / "pid" + "; echo started; sleep 60", o);
  double took = seconds_since(start);
  auto pids = read_pids(wd / "pid");
  for (pid_t p : pids) ::kill(p, SIGKILL);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "started\n");
  // The kill, the wait for the group and the drain of the held pipes come on top of the second
  // (a busy machine stretches them).
  EXPECT_LT(took, 3.0);
}

// Kills a job a test left running; once it is our child it has to be reaped to be gone.
void kill_job(pid_t pid) {
  ::kill(pid, SIGKILL);
  auto until = Clock::now() + std::chrono::seconds(5);
  while (!gone(pid) && Clock::now() < until) {
    reap_orphans();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// "server & echo started": the shell's own end counts, not that of the job it left running.
TEST(Process, ABackgroundJobDoesNotHoldTheCommand) {
  for (OutputMode mode : {OutputMode::capture, OutputMode::merged_lines}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TempDir wd;
    std::vector<std::string> lines;
    ProcessOptions o;
    o.mode = mode;
    o.timeout_secs = 20;
    o.on_line = [&](std::string_view l) { lines.emplace_back(l); };
    auto start = Clock::now();
    ProcessResult r =
        run_process(shell_argv("sleep 30 & echo $! > " + wd / "pid" + "; echo started; exit 3"), o);
    double took = seconds_since(start);
    auto pids = read_pids(wd / "pid");
    ASSERT_EQ(pids.size(), 1u);
    char state = proc_state(pids[0]);
    kill_job(pids[0]);
    EXPECT_LT(took, 2.0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3);
    if (mode == OutputMode::capture) {
      EXPECT_EQ(r.out, "started\n");
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"started"});
    }
    EXPECT_TRUE(state == 'S' || state == 'R') << state;
  }
}

// A job that goes on writing after the shell ended is read for a short while only.
TEST(Process, AChattyBackgroundJobIsReadForAMomentOnly) {
  TempDir wd;
  ProcessOptions o;
  o.timeout_secs = 20;
  auto start = Clock::now();
  ProcessResult r = run_shell_captured(
      "(while :; do echo tick; sleep 0.02; done) & echo $! > " + wd / "pid" + "; echo started", o);
  double took = seconds_since(start);
  for (pid_t p : read_pids(wd / "pid")) kill_job(p);
  EXPECT_LT(took, 3.0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("started\n"), std::string::npos) << r.out;
}

// Detached grandchildren become our children when their parent ends (we are their subreaper);
// once they end they are reaped, not left as zombies.
TEST(Process, EndedOrphansAreReaped) {
  for (std::string line :
       {"(sleep 0.6 & echo $! > PID); exit 0", "setsid sleep 0.6 & echo $! > PID",
        "setsid sh -c 'sleep 0.6 & echo $! > PID' > /dev/null 2>&1 &"}) {
    SCOPED_TRACE(line);
    TempDir wd;
    std::string pidfile = wd / "pid";
    line.replace(line.find("PID"), 3, pidfile);
    ProcessResult r = run_shell_captured(line, {});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(wait_for_file(pidfile, 5));
    pid_t orphan = read_pids(pidfile).at(0);
    // Until it has ended it may not be ours yet (its parent may still be alive).
    auto until = Clock::now() + std::chrono::seconds(5);
    pid_t parent = 0;
    while (!(proc_state(orphan, &parent) == 'Z' && parent == ::getpid()) && !gone(orphan) &&
           Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(proc_state(orphan), 'Z') << "the orphan should wait for us as a zombie";
    run_shell_captured("true", {});
    EXPECT_TRUE(gone(orphan));
    EXPECT_EQ(zombie_children(), std::vector<pid_t>{});
  }
}

// The sweep leaves alone a child whose status is still to be collected by the one waiting for it.
TEST(Process, TheOrphanSweepKeepsAWaitedChild) {
  ProcessOptions o;
  o.mode = OutputMode::merged_lines;
  o.timeout_secs = 5;
  int calls = 0;
  o.on_line = [&](std::string_view) {
    // Our child has written its line and is about to end; sweeping now must not take it.
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reap_orphans();
  };
  ProcessResult r = run_process(shell_argv("echo one; exit 5"), o);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.status, 5);
}

// Runs `body` in a child process of its own group, as the program runs in the terminal's
// foreground group; the test then plays the terminal and sends SIGINT to that group.
int exit_code_after_sigint(const std::string& pidfile, const std::function<void()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    install_interrupt_handlers();
    try {
      body();
    } catch (const Interrupted&) {
      ::_exit(42);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(1);
  }
  ::setpgid(child, child);
  if (!wait_for_file(pidfile, 10)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  ::kill(-child, SIGINT);
  int st = 0;
  auto until = Clock::now() + std::chrono::seconds(5);
  while (::waitpid(child, &st, WNOHANG) == 0) {
    if (Clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &st, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -3;
}

TEST(Process, CtrlCEndsACapturedCommand) {
  TempDir wd;
  std::string pidfile = wd / "pid";
  int code = exit_code_after_sigint(pidfile, [&] {
    ProcessOptions o;
    o.timeout_secs = 60;
    run_shell_captured("echo $$ > " + pidfile + "; exec sleep 30", o);
  });
  EXPECT_EQ(code, 42);
  auto pids = read_pids(pidfile);
  ASSERT_EQ(pids.size(), 1u);
  // The command was in its own group, so only the interrupt handling could have ended it.
  auto until = Clock::now() + std::chrono::seconds(2);
  while (!gone(pids[0]) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone(pids[0]));
}

TEST(Process, CtrlCEndsAStreamedCommand) {
  TempDir wd;
  std::string pidfile = wd / "pid";
  int code = exit_code_after_sigint(pidfile, [&] {
    ProcessOptions o;
    o.mode = OutputMode::merged_lines;
    o.on_line = [](std::string_view) {};
    // The command ignores SIGINT, so it has to be killed.
    run_process(shell_argv("trap '' INT; echo $$ > " + pidfile + "; while :; do sleep 0.05; done"),
                o);
  });
  EXPECT_EQ(code, 42);
}

// The input is written while the output is read: a child that echoes more than a pipe holds
// would deadlock a runner that wrote it all first.
TEST(Process, InputReachesTheChild) {
  ProcessOptions o;
  o.timeout_secs = 20;
  std::string big(3 << 20, 'x');
  o.input = big;
  ProcessResult r = run_process({"cat"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), big.size());
  EXPECT_TRUE(r.out == big);
  o.input = "";  // an empty input is an input at its end, not the program's own
  r = run_process({"cat"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> lines;
  o.mode = OutputMode::merged_lines;
  o.on_line = [&](std::string_view l) { lines.emplace_back(l); };
  o.input = "a\nb\n";
  EXPECT_EQ(run_process({"cat"}, o).status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

TEST(Process, InputAChildNeverReadsHoldsNothingUp) {
  ProcessOptions o;
  o.timeout_secs = 20;
  o.input = "first\n" + std::string(8 << 20, 'x');
  auto start = Clock::now();
  ProcessResult r = run_shell_captured("sleep 0.2; echo done", o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "done\n");
  // One that reads a line and closes its input: the rest fails to be written (EPIPE), which must
  // neither raise SIGPIPE nor hang.
  r = run_shell_captured("read -r line; exec 0<&-; sleep 0.1; echo \"after $line\"", o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "after first\n");
  o.timeout_secs = 1;
  r = run_shell_captured("exec sleep 30", o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_LT(seconds_since(start), 10);
}

TEST(Process, TheEnvironmentGivenIsAllTheChildSees) {
  ProcessOptions o;
  o.env = std::vector<std::string>{"A=1", "B=two words", "EMPTY="};
  EXPECT_EQ(run_process({"env"}, o).out, "A=1\nB=two words\nEMPTY=\n");
  o.env = std::vector<std::string>{};
  EXPECT_EQ(run_process({"env"}, o).out, "");
  tooltest::ScopedEnv home("VELKOR_TEST_GONE", "here");
  o.env = environment_with({{"VELKOR_TEST_GONE", std::nullopt}, {"VELKOR_TEST_ADDED", "x=y"}});
  std::string out = run_process({"env"}, o).out;
  EXPECT_EQ(out.find("VELKOR_TEST_GONE="), std::string::npos) << out;
  EXPECT_NE(out.find("\nVELKOR_TEST_ADDED=x=y\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PATH="), std::string::npos) << out;
}

int tighten_umask(void*) {
  ::umask(077);
  return 0;
}

int refuse(void* err) { return *static_cast<int*>(err); }

TEST(Process, ThePreExecHookRunsInTheChild) {
  ProcessOptions o;
  o.pre_exec = {tighten_umask, nullptr};
  EXPECT_EQ(run_shell_captured("umask", o).out, "0077\n");
  int err = EPERM;
  o.pre_exec = {refuse, &err};
  try {
    run_shell_captured("echo ran", o);
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 1] Operation not permitted: '/bin/sh'");
  }
  EXPECT_EQ(zombie_children(), std::vector<pid_t>{});
}

TEST(Process, DecodeOutputIsStrict) {
  EXPECT_EQ(decode_output("a\r\nb\rc"), "a\nb\nc");
  EXPECT_EQ(decode_output("é"), "é");
  try {
    decode_output(std::string("ok\xFF", 3));
    FAIL() << "no error";
  } catch (const OutputDecodeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "output is not valid UTF-8: byte 0xff at position 2 cannot be decoded");
  }
  EXPECT_THROW(decode_output("\xC3"), OutputDecodeError);
}

}  // namespace
}  // namespace velkor
