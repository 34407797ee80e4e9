#include "tools/process_tools.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/interrupt.h"
#include "platform/json_text.h"
#include "platform/process.h"
#include "platform/text.h"
#include "term/style.h"
#include "tool_test_support.h"
#include "tools/python.h"
#include "tools/registry.h"

namespace velkor {
namespace {

using tooltest::TempDir;

TEST(RunCommand, OutputStatusAndStderr) {
  TempDir wd;
  struct Case {
    Json args;
    bool ok;
    std::string data;
  };
  std::vector<Case> cases = {
      {{{"command", "echo hi"}}, true, "hi"},
      {{{"command", "exit 3"}}, false, "(exit 3)"},
      {Json::object(), true, "(exit 0)"},
      {{{"command", "echo out; echo err >&2"}}, true, "out\n[stderr]\nerr"},
      {{{"command", "echo err >&2; exit 1"}}, false, "[stderr]\nerr"},
      {{{"command", "printf '  padded \\r\\nline\\r\\n\\n'"}}, true, "padded \nline"},
      {{{"command", "kill -9 $$"}}, false, "(exit -9)"},
      {{{"command", "echo partial; exit 2"}}, false, "partial"},
      {{{"command", "pwd"}}, true, wd.path()},
      {{{"command", "printf 'ok\\377'"}}, true, "ok\uFFFD"},
      {{{"command", "printf 'a\\300\\n' >&2; exit 7"}}, false, "[stderr]\na\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    TR r = impl_run_command(c.args, wd.path());
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(r.preview, r.data);
  }
}

TEST(RunCommand, TimeOutsAndBadTimeOuts) {
  TempDir wd;
  auto start = std::chrono::steady_clock::now();
  TR r = impl_run_command({{"command", "sleep 30 & echo $! > bg.pid; sleep 60"}, {"timeout", 1}},
                          wd.path());
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "Timed out after 1s");
  EXPECT_LT(took, 2.0);
  std::ifstream in(wd / "bg.pid");
  pid_t bg = 0;
  in >> bg;
  ASSERT_GT(bg, 0);
  EXPECT_NE(::kill(bg, 0), 0);  // not even a zombie is left

  r = impl_run_command({{"command", "sleep 5"}, {"timeout", 0.3}}, wd.path());
  EXPECT_EQ(r.data, "Timed out after 0.3s");
  r = impl_run_command({{"command", "touch ran"}, {"timeout", 0}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "Invalid timeout 0: it must be more than 0 seconds");
  EXPECT_FALSE(tooltest::exists(wd / "ran"));
  r = impl_run_command({{"command", "true"}, {"timeout", -2.5}}, wd.path());
  EXPECT_EQ(r.data, "Invalid timeout -2.5: it must be more than 0 seconds");
}

TEST(RunCommand, MissingWorkingDirectoryIsAFailure) {
  TempDir wd;
  TR r = impl_run_command({{"command", "true"}}, wd / "gone");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "[Errno 2] No such file or directory: '" + wd / "gone" + "'");
}

TEST(RunCommand, InteractiveModeFramesTheLiveOutput) {
  TempDir wd;
  CaptureOutput out;
  TR r = impl_run_command({{"command", "echo one; echo 'two  ' >&2"}, {"interactive", true}},
                          wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "one\ntwo");
  std::string rule = repeat("─", 34);
  EXPECT_EQ(out.text(), CL + c(bBLK, "  ┌ output " + rule) + "\n" +  //
                            CL + c(bBLK, "  │ ") + "one\n" +         //
                            CL + c(bBLK, "  │ ") + "two\n" +         //
                            CL + c(bBLK, "  └" + rule + " ") + c(bGRN, "exit 0") + "\n");
  out.clear();
  r = impl_run_command({{"command", "exit 4"}, {"interactive", "yes"}, {"timeout", 1}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "");
  EXPECT_TRUE(ends_with(out.text(), c(bBLK, "  └" + rule + " ") + c(bRED, "exit 4") + "\n"));
}

TEST(RunCommand, InteractiveModeKeepsOutputThatIsNotUtf8AndTheStatus) {
  TempDir wd;
  CaptureOutput out;
  TR r = impl_run_command(
      {{"command", "echo fine; printf 'bad\\377\\n'; exit 5"}, {"interactive", true}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "fine\nbad\uFFFD");
  EXPECT_TRUE(ends_with(out.text(), c(bRED, "exit 5") + "\n")) << out.text();
}

// The terminal's Ctrl+C reaches the program's process group: the command is killed and the
// interrupt passes through run_tool instead of becoming a result.
TEST(RunCommand, CtrlCPassesThroughRunTool) {
  TempDir wd;
  std::string pidfile = wd / "pid";
  pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    install_interrupt_handlers();
    try {
      run_tool("run_command", {{"command", "echo $$ > " + pidfile + "; exec sleep 30"}}, wd.path());
    } catch (const Interrupted&) {
      ::_exit(42);
    }
    ::_exit(1);
  }
  ::setpgid(child, child);
  for (int i = 0; i < 1000 && tooltest::get(pidfile).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(tooltest::get(pidfile).empty());
  ::kill(-child, SIGINT);
  int st = 0;
  for (int i = 0; i < 500 && ::waitpid(child, &st, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::kill(child, 0) == 0 && ::waitpid(child, &st, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &st, 0);
    FAIL() << "the command was not ended";
  }
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 42);
  pid_t sleeper = std::stoi(tooltest::get(pidfile));
  EXPECT_NE(::kill(sleeper, 0), 0);
}

TEST(RunPython, OutputErrorsAndTimeOut) {
  TempDir wd;
  TR r = impl_run_python({{"code", "print(6 * 7)"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "42");
  r = impl_run_python({{"code", "raise ValueError('boom')"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(starts_with(r.data, "\n[stderr]\nTraceback")) << r.data;
  EXPECT_TRUE(ends_with(r.data, "ValueError: boom"));
  r = impl_run_python({{"code", "import os; print(os.getcwd())"}}, wd.path());
  EXPECT_EQ(r.data, wd.path());
  r = impl_run_python(Json::object(), wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "(exit 0)");
  r = impl_run_python({{"code", "import time; time.sleep(10)"}, {"timeout", 0.5}}, wd.path());
  EXPECT_EQ(r.data, "Timed out after 0.5s");
}

// Both tools keep at most 16 MB of each stream and say where they cut.
TEST(ProcessTools, OutputIsCutAtTheCap) {
  TempDir wd;
  const std::string note = "... (output cut here: the rest was too long to keep)";
  const std::string kept(std::size_t{16} << 20, 'a');
  struct Case {
    const char* tool;
    Json args;
    std::string data;
  };
  std::vector<Case> cases = {
      {"run_command", {{"command", "head -c 20000000 /dev/zero | tr '\\0' a"}}, kept + "\n" + note},
      {"run_python", {{"code", "print('a' * 20_000_000)"}}, kept + "\n" + note},
      {"run_python",
       {{"code", "import sys; print('a' * 20_000_000); sys.stderr.write('a' * 20_000_000)"}},
       kept + "\n" + note + "\n[stderr]\n" + kept + "\n" + note},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    TR r = run_tool(c.tool, c.args, wd.path());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data.size(), c.data.size());
    EXPECT_TRUE(r.data == c.data) << r.data.substr(0, 200);
  }
}

// "server & echo started": the command's own end counts, and the job it started is left running.
TEST(RunCommand, ABackgroundJobIsLeftRunning) {
  TempDir wd;
  auto start = std::chrono::steady_clock::now();
  TR r = impl_run_command({{"command", "sleep 30 & echo $! > bg.pid; echo started"}}, wd.path());
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pid_t sleeper = std::stoi(tooltest::get(wd / "bg.pid"));
  bool alive = ::kill(sleeper, 0) == 0;
  ::kill(sleeper, SIGKILL);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "started");
  EXPECT_LT(took, 2.0);
  EXPECT_TRUE(alive);
}

TEST(RunPython, TheInterpreterCanBeChosen) {
  TempDir wd;
  {
    tooltest::ScopedEnv env("VELKOR_PYTHON", "velkor-missing-python");
    TR r = impl_run_python({{"code", "print(1)"}}, wd.path());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.data, "[Errno 2] No such file or directory: 'velkor-missing-python'");
  }
  // The program gets "-c" and the code as two arguments, no shell in between.
  tooltest::put(wd / "fakepy", "#!/bin/sh\nprintf '%s|' \"$@\"\n");
  ::chmod((wd / "fakepy").c_str(), 0755);
  tooltest::ScopedEnv env("VELKOR_PYTHON", wd / "fakepy");
  EXPECT_EQ(python_program(), wd / "fakepy");
  EXPECT_EQ(impl_run_python({{"code", "print('a b'); $HOME"}}, wd.path()).data,
            "-c|print('a b'); $HOME|");
}

TEST(PythonInterface, VersionModulesProbesAndProfile) {
  TempDir wd;
  const std::string& version = python_version();
  EXPECT_TRUE(starts_with(version, "3.")) << version;
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2);
  EXPECT_EQ(&python_version(), &version);
  const auto& mods = python_stdlib_modules();
  EXPECT_TRUE(mods.count("os"));
  EXPECT_TRUE(mods.count("json"));
  EXPECT_FALSE(mods.count("numpy"));
  // A loaded machine can take longer than the usual two seconds to start the interpreter.
  EXPECT_EQ(python_probe_module("json", wd.path(), 30), true);
  EXPECT_EQ(python_probe_module("velkor_no_such_module", wd.path(), 30), false);
  // Only dotted names reach the program text.
  EXPECT_EQ(python_probe_module("os; open('x', 'w')", wd.path()), false);
  EXPECT_FALSE(tooltest::exists(wd / "x"));
  tooltest::put(wd / "script.py", "def f():\n    return sum(range(1000))\nprint(f())\n");
  ProcessResult r = python_profile(wd / "script.py", wd.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(starts_with(r.out, "499500\n")) << r.out;
  EXPECT_NE(r.out.find("cumulative"), std::string::npos);
}

}  // namespace
}  // namespace velkor
