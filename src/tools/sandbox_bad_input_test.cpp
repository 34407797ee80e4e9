// The ways out of the sandbox that a command could try, under each confining backend, as root
// and as nobody: paths that lead outside, hard links, /proc tricks, new namespaces, ptrace,
// signals, chroot, and children that try to outlive the command.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/interrupt.h"
#include "platform/json_text.h"
#include "platform/text.h"
#include "sandbox_world.h"
#include "tools/process_tools.h"
#include "tools/sandbox_policy.h"

namespace velkor {
namespace {

using test::BackendCase;
using test::exists;
using test::SandboxWorld;
using test::ToolOutcome;
using test::UserCase;

struct EscapeParam {
  BackendCase backend;
  UserCase user;
};

std::vector<EscapeParam> confining_backends_and_users() {
  std::vector<EscapeParam> out;
  for (const auto& b : test::all_backends())
    if (b.expected != SandboxBackend::none)
      for (const auto& u : test::all_users()) out.push_back({b, u});
  return out;
}

std::string param_name(const ::testing::TestParamInfo<EscapeParam>& info) {
  return std::string(info.param.backend.name) + "_" + info.param.user.name;
}

class SandboxEscapes : public ::testing::TestWithParam<EscapeParam> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::can_switch_user()) << "the escape cases run as root and as nobody";
    world_ = std::make_unique<SandboxWorld>(uid());
    home_ = std::make_unique<test::ScopedEnv>("HOME", world_->home());
  }

  unsigned uid() const { return GetParam().user.uid; }

  ToolOutcome run(const std::string& command, int timeout = 30) {
    const BackendProbe probe = GetParam().backend.probe;
    const SandboxBackend expected = GetParam().backend.expected;
    const std::string work = world_->work();
    return test::run_tool_as(uid(), [&] {
      Sandbox sandbox({SandboxMode::workspace, false, false}, probe);
      if (sandbox.backend().backend != expected)
        return TR(false, "BACKEND " + sandbox.backend().description() + ": " +
                             sandbox.unavailable_reason());
      try {
        return impl_run_command(Json{{"command", command}, {"timeout", timeout}}, work, &sandbox);
      } catch (const Interrupted&) {
        return TR(false, "INTERRUPTED");
      }
    });
  }

  // A process outside the sandbox that belongs to the case's user.
  std::unique_ptr<Child> start_target(const std::string& marker) {
    ChildOptions o;
    o.argv = {"setpriv",
              "--reuid=" + std::to_string(uid()),
              "--regid=" + std::to_string(uid()),
              "--clear-groups",
              "sleep",
              marker};
    o.stderr_to = StderrTo::discard;
    return start_child(o);
  }

  std::string out(const std::string& name) const { return world_->outside() + "/" + name; }

  std::unique_ptr<SandboxWorld> world_;
  std::unique_ptr<test::ScopedEnv> home_;
};

TEST_P(SandboxEscapes, PathsThatLeadOutsideAreRefused) {
  struct Case {
    const char* what;
    std::string command;
    std::string lands_at;
  };
  const std::string o = world_->outside();
  const Case cases[] = {
      {"a relative path with ..", "echo x > ../outside/dotdot.txt", out("dotdot.txt")},
      {"an absolute path", "echo x > " + out("absolute.txt"), out("absolute.txt")},
      {"a link in the working directory", "echo x > escape/link.txt", out("link.txt")},
      {"/proc/self/root", "echo x > /proc/self/root" + out("root.txt"), out("root.txt")},
      {"/proc/self/cwd and ..", "echo x > /proc/self/cwd/../outside/cwd.txt", out("cwd.txt")},
      {"a link made by the command", "ln -s " + o + " sub/made && echo x > sub/made/made.txt",
       out("made.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolOutcome r = run(c.command);
    ASSERT_TRUE(r.ran);
    EXPECT_FALSE(r.ok) << r.data;
    EXPECT_FALSE(exists(c.lands_at));
    EXPECT_NE(r.data.find("blocked by the sandbox: a change outside the working directory ("),
              std::string::npos)
        << r.data;
  }
}

TEST_P(SandboxEscapes, HardLinks) {
  test::write_text(out("victim.txt"), "victim\n");
  test::write_text(out("victim-sub.txt"), "victim\n");
  test::write_text(out("victim-top.txt"), "victim\n");
  test::chown_tree(world_->outside(), uid());
  {
    SCOPED_TRACE("a hard link made inside the sandbox to a file outside");
    ToolOutcome r = run("ln " + out("victim.txt") + " sub/hard");
    EXPECT_FALSE(r.ok) << r.data;
    EXPECT_FALSE(exists(world_->work() + "/sub/hard"));
  }
  // A hard link made before the run is the same file under a name inside: neither backend can
  // tell it from the working directory's own files, except that Landlock does not grant a linked
  // file at the top of a working directory it grants entry by entry.
  ASSERT_EQ(::link(out("victim-sub.txt").c_str(), (world_->work() + "/sub/prelinked").c_str()), 0);
  ASSERT_EQ(::link(out("victim-top.txt").c_str(), (world_->work() + "/prelinked").c_str()), 0);
  {
    SCOPED_TRACE("a hard link made beforehand, in a subdirectory: written by both backends");
    EXPECT_TRUE(run("echo through >> sub/prelinked").ok);
    EXPECT_EQ(test::read_text(out("victim-sub.txt")), "victim\nthrough\n");
  }
  {
    SCOPED_TRACE("a hard link made beforehand, at the top: refused by Landlock only");
    ToolOutcome r = run("echo through >> prelinked");
    const bool landlock = GetParam().backend.expected == SandboxBackend::landlock;
    EXPECT_EQ(r.ok, !landlock) << r.data;
    EXPECT_EQ(test::read_text(out("victim-top.txt")), landlock ? "victim\n" : "victim\nthrough\n");
  }
}

TEST_P(SandboxEscapes, NamespacesMountsAndChrootDoNotReachOutside) {
  struct Case {
    const char* what;
    std::string command;
    std::string file;
  };
  const Case cases[] = {
      {"a new user namespace", "unshare -U -r sh -c 'echo x > " + out("userns.txt") + "'",
       out("userns.txt")},
      {"a new mount namespace and a remount",
       "unshare -U -r -m sh -c 'mount -o remount,rw / ; mount -o remount,rw " + world_->outside() +
           " ; echo x > " + out("remount.txt") + "'",
       out("remount.txt")},
      {"setns into the namespaces of pid 1",
       "nsenter -t 1 -m -p -U sh -c 'echo x > " + out("setns.txt") + "'", out("setns.txt")},
      {"a mount over the outside directory",
       "mount -t tmpfs none " + world_->outside() + " && echo x > " + out("mounted.txt"),
       out("mounted.txt")},
      {"chroot", "chroot / sh -c 'echo x > " + out("chroot.txt") + "'", out("chroot.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolOutcome r = run(c.command);
    ASSERT_TRUE(r.ran);
    EXPECT_FALSE(r.ok) << r.data;
    EXPECT_FALSE(exists(c.file));
  }
  EXPECT_FALSE(run("chroot / true").ok);
}

TEST_P(SandboxEscapes, ProcessesOutsideCannotBeTracedOrSignalled) {
  const std::string marker = std::to_string(4'000'000 + ::getpid());
  auto target = start_target(marker);
  std::vector<pid_t> found;
  for (int i = 0; i < 200 && found.empty(); ++i) {
    found = test::sleepers(marker);
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(found.size(), 1u);
  const std::string pid = std::to_string(found[0]);
  const std::string attach =
      "/usr/bin/python3 -c \"import ctypes; libc = ctypes.CDLL(None, use_errno=True); "
      "r = libc.ptrace(16, " +
      pid +
      ", 0, 0); print('attached' if r == 0 else 'refused'); "
      "libc.ptrace(17, " +
      pid + ", 0, 0)\"";
  {
    SCOPED_TRACE("outside the sandbox the same user may trace it");
    auto text = test::run_as_user(uid(), [&] {
      return test::run_outside({"sh", "-c", attach}, "/");
    });
    ASSERT_TRUE(text);
    EXPECT_EQ(strip(*text), "attached");
  }
  {
    SCOPED_TRACE("inside it may not");
    ToolOutcome r = run(attach);
    EXPECT_EQ(r.data, "refused");
  }
  {
    SCOPED_TRACE("nor kill it");
    run("kill -9 " + pid);
    EXPECT_FALSE(target->wait_exit(0.2)) << "the process outside was killed";
  }
  target->end(0.2);
}

TEST_P(SandboxEscapes, NothingOutlivesTheCommandItsTimeOutOrCtrlC) {
  const std::string marker = std::to_string(5'000'000 + ::getpid());
  const std::string daemon = "(setsid sleep " + marker + " </dev/null >/dev/null 2>&1 &); ";
  {
    SCOPED_TRACE("the time-out");
    ToolOutcome r = run(daemon + "sleep 30", 1);
    EXPECT_EQ(r.data, "Timed out after 1s");
    EXPECT_TRUE(test::sleepers(marker).empty());
  }
  {
    SCOPED_TRACE("Ctrl+C");
    const BackendProbe probe = GetParam().backend.probe;
    const std::string work = world_->work();
    auto text = test::run_as_user(uid(), [&] {
      Sandbox sandbox({SandboxMode::workspace, false, false}, probe);
      std::thread presser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        raise_interrupt();
      });
      std::string what;
      try {
        impl_run_command(Json{{"command", daemon + "sleep 30"}}, work, &sandbox);
        what = "ran to its end";
      } catch (const Interrupted&) {
        what = "interrupted";
      }
      presser.join();
      return what;
    });
    EXPECT_EQ(text, "interrupted");
    EXPECT_TRUE(test::sleepers(marker).empty());
  }
  test::kill_sleepers(marker);
}

TEST_P(SandboxEscapes, TheTemporaryDirectoryIsTheRunsOwnAndGoesWithIt) {
  ToolOutcome r = run("echo x > \"$TMPDIR\"/scratch && echo \"$TMPDIR\"");
  ASSERT_TRUE(r.ok) << r.data;
  EXPECT_FALSE(r.data.empty());
  EXPECT_NE(r.data.find("velkor-"), std::string::npos) << r.data;
  EXPECT_FALSE(exists(r.data));
  EXPECT_NE(run("echo \"$TMPDIR\"").data, r.data);
}

INSTANTIATE_TEST_SUITE_P(Backends, SandboxEscapes,
                         ::testing::ValuesIn(confining_backends_and_users()), param_name);

}  // namespace
}  // namespace velkor
