#include "platform/sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "fake_process_runner.h"
#include "platform/paths.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::TempDir;

TEST(SandboxBackends, ProbeTakesBubblewrapThenLandlockAndSaysWhy) {
  {
    SCOPED_TRACE("bubblewrap as installed by the set-up");
    BackendReport r = probe_backends({"bwrap", true});
    ASSERT_EQ(r.backend, SandboxBackend::bubblewrap)
        << "bubblewrap cannot confine here: " << (r.passed_over.empty() ? "" : r.passed_over[0]);
    EXPECT_EQ(r.description(), "bubblewrap (" + r.bwrap_path + ")");
  }
  {
    SCOPED_TRACE("bubblewrap missing");
    BackendReport r = probe_backends({"/nonexistent/bwrap", true});
    ASSERT_EQ(r.backend, SandboxBackend::landlock)
        << "Landlock is not available on this kernel: "
        << (r.passed_over.size() > 1 ? r.passed_over[1] : "");
    EXPECT_GE(r.landlock_abi, 1);
    EXPECT_EQ(r.description(), "Landlock ABI " + std::to_string(r.landlock_abi));
    ASSERT_EQ(r.passed_over.size(), 1u);
    EXPECT_TRUE(r.passed_over[0].starts_with("bubblewrap: ")) << r.passed_over[0];
  }
  {
    // What a system that forbids ordinary users their namespaces makes bwrap say.
    SCOPED_TRACE("bubblewrap that cannot make namespaces");
    TempDir dir;
    test::write_text(
        dir / "bwrap",
        "#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\nexit 1\n");
    ::chmod((dir / "bwrap").c_str(), 0755);
    BackendReport r = probe_backends({dir / "bwrap", true});
    EXPECT_EQ(r.backend, SandboxBackend::landlock);
    EXPECT_EQ(r.passed_over,
              std::vector<std::string>{"bubblewrap: bwrap: setting up uid map: Permission denied"});
  }
  {
    SCOPED_TRACE("neither");
    BackendReport r = probe_backends({"/nonexistent/bwrap", false});
    EXPECT_EQ(r.backend, SandboxBackend::none);
    EXPECT_EQ(r.description(), "none");
    ASSERT_EQ(r.passed_over.size(), 2u);
    EXPECT_EQ(r.passed_over[1], "Landlock: switched off by VELKOR_LANDLOCK=off");
  }
}

TEST(SandboxBackends, TheEnvironmentNamesTheProgramAndSwitchesLandlockOff) {
  {
    test::ScopedEnv bwrap("VELKOR_BWRAP", "/opt/bwrap");
    test::ScopedEnv landlock("VELKOR_LANDLOCK", "OFF");
    BackendProbe p = backend_probe_from_environment();
    EXPECT_EQ(p.bwrap, "/opt/bwrap");
    EXPECT_FALSE(p.landlock);
  }
  test::ScopedEnv bwrap("VELKOR_BWRAP", std::nullopt);
  test::ScopedEnv landlock("VELKOR_LANDLOCK", std::nullopt);
  BackendProbe p = backend_probe_from_environment();
  EXPECT_EQ(p.bwrap, "bwrap");
  EXPECT_TRUE(p.landlock);
}

TEST(SandboxBackends, BwrapCommandLine) {
  Confinement c;
  c.writable = {"/w"};
  c.kept_read_only = {"/w/.git"};
  const std::vector<std::string> common = {"/usr/bin/bwrap",
                                           "--ro-bind",
                                           "/",
                                           "/",
                                           "--dev",
                                           "/dev",
                                           "--proc",
                                           "/proc",
                                           "--ro-bind-try",
                                           "/proc/sys",
                                           "/proc/sys",
                                           "--ro-bind-try",
                                           "/proc/sysrq-trigger",
                                           "/proc/sysrq-trigger",
                                           "--bind",
                                           "/w",
                                           "/w",
                                           "--bind",
                                           "/t",
                                           "/t",
                                           "--ro-bind",
                                           "/w/.git",
                                           "/w/.git",
                                           "--unshare-pid",
                                           "--die-with-parent",
                                           "--cap-drop",
                                           "ALL"};
  {
    SCOPED_TRACE("network closed, away from the terminal");
    std::vector<std::string> want = common;
    want.insert(want.end(),
                {"--unshare-net", "--new-session", "--chdir", "/w/sub", "--", "sh", "-c", "make"});
    EXPECT_EQ(bwrap_argv("/usr/bin/bwrap", c, "/t", "/w/sub", -1, {"sh", "-c", "make"}), want);
  }
  {
    SCOPED_TRACE("network open, on the terminal with a filter");
    c.network = true;
    c.terminal = true;
    std::vector<std::string> want = common;
    want.insert(want.end(), {"--seccomp", "9", "--chdir", "/w", "--", "vim"});
    EXPECT_EQ(bwrap_argv("/usr/bin/bwrap", c, "/t", "/w", 9, {"vim"}), want);
  }
}

TEST(SandboxBackends, AConfinedRunGetsItsOwnTemporaryDirectoryRemovedAfterwards) {
  test::FakeProcessRunner runner;
  BackendReport backend;
  backend.backend = SandboxBackend::bubblewrap;
  backend.bwrap_path = "/usr/bin/bwrap";
  Confinement c;
  c.writable = {"/w"};
  ProcessOptions opts;
  opts.cwd = "/w";
  opts.env = std::vector<std::string>{"PATH=/bin", "TMPDIR=/elsewhere"};
  run_confined(runner, backend, c, {"true"}, opts);
  ASSERT_EQ(runner.runs.size(), 1u);
  const auto& run = runner.runs[0];
  EXPECT_EQ(run.argv.front(), "/usr/bin/bwrap");
  EXPECT_EQ(run.argv.back(), "true");
  ASSERT_TRUE(run.opts.env);
  std::vector<std::string> tmpdirs;
  for (const auto& e : *run.opts.env)
    if (e.starts_with("TMPDIR=")) tmpdirs.push_back(e.substr(7));
  ASSERT_EQ(tmpdirs.size(), 1u);
  EXPECT_NE(std::find(run.opts.env->begin(), run.opts.env->end(), "PATH=/bin"),
            run.opts.env->end());
  // Bound writable for the child, and gone once the run is over.
  auto bind = std::find(run.argv.begin(), run.argv.end(), tmpdirs[0]);
  ASSERT_NE(bind, run.argv.end());
  EXPECT_EQ(*(bind - 1), "--bind");
  EXPECT_FALSE(test::exists(tmpdirs[0]));
  EXPECT_NE(run.opts.pre_exec.run, nullptr);
}

TEST(SandboxBackends, ALongLivedChildStaysConfinedUntilItEnds) {
  TempDir work, outside;
  for (SandboxBackend b : {SandboxBackend::bubblewrap, SandboxBackend::landlock}) {
    SCOPED_TRACE(backend_name(b));
    BackendReport backend =
        probe_backends({b == SandboxBackend::bubblewrap ? "bwrap" : "/nonexistent", true});
    ASSERT_EQ(backend.backend, b);
    Confinement c;
    c.writable = {work.path()};
    ChildOptions o;
    o.cwd = work.path();
    o.stderr_to = StderrTo::discard;
    o.argv = {"sh", "-c",
              "read line; echo in > inside; echo out > " + outside.path() +
                  "/f 2>/dev/null || echo refused; echo \"$TMPDIR\""};
    auto child = start_confined(system_process_runner(), backend, c, o);
    ASSERT_TRUE(child->write("go\n"));
    auto refused = child->take_line(20);
    auto tmpdir = child->take_line(20);
    ASSERT_TRUE(refused && tmpdir);
    EXPECT_EQ(refused->text, "refused");
    EXPECT_TRUE(test::exists(tmpdir->text));
    EXPECT_EQ(child->end(2), 0);
    EXPECT_FALSE(test::exists(tmpdir->text));
    EXPECT_EQ(test::read_text(work / "inside"), "in\n");
    EXPECT_FALSE(test::exists(outside / "f"));
  }
}

TEST(SandboxSeccomp, ProgramsAreCompiledOnceAndRefuseMoreWithTheNetworkClosed) {
  const SeccompProgram& terminal = seccomp_program({.refuse_terminal_injection = true});
  const SeccompProgram& closed = seccomp_program(
      {.refuse_inet = true, .inet_except_tcp = true, .refuse_terminal_injection = true});
  EXPECT_EQ(&terminal, &seccomp_program({.refuse_terminal_injection = true}));
  EXPECT_GT(terminal.size(), 0u);
  EXPECT_GT(closed.size(), terminal.size());
  Fd mem = closed.to_memfd();
  struct stat st {};
  ASSERT_EQ(::fstat(mem.get(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), closed.size() * sizeof(sock_filter));
}

}  // namespace
}  // namespace velkor
