// One table of commands run through run_command under every backend, as root and as nobody: what
// the sandbox lets through, what it stops, and what it says when it stops something. A backend
// that cannot work on this machine fails here with the reason; nothing is skipped.

#include <gtest/gtest.h>

#include <functional>

#include "platform/json_text.h"
#include "sandbox_world.h"
#include "tools/process_tools.h"
#include "tools/sandbox_policy.h"

namespace velkor {
namespace {

using test::BackendCase;
using test::ends_with;
using test::exists;
using test::read_text;
using test::SandboxWorld;
using test::ToolOutcome;
using test::UserCase;

struct TableParam {
  BackendCase backend;
  UserCase user;
};

std::string param_name(const ::testing::TestParamInfo<TableParam>& info) {
  return std::string(info.param.backend.name) + "_" + info.param.user.name;
}

std::vector<TableParam> every_backend_and_user() {
  std::vector<TableParam> out;
  for (const auto& b : test::all_backends())
    for (const auto& u : test::all_users()) out.push_back({b, u});
  return out;
}

class SandboxTable : public ::testing::TestWithParam<TableParam> {
 protected:
  static void SetUpTestSuite() {
    served_ = new test::TempDir;
    ::chmod(served_->path().c_str(), 0755);
    test::write_text(*served_ / "hello.txt", "hello from the server\n");
    server_ = new test::LoopbackServer(served_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete served_;
  }

  void SetUp() override {
    ASSERT_TRUE(test::can_switch_user()) << "the sandbox table runs as root and as nobody";
    ASSERT_GT(server_->port(), 0) << "the loopback server did not start";
    world_ = std::make_unique<SandboxWorld>(GetParam().user.uid);
    home_ = std::make_unique<test::ScopedEnv>("HOME", world_->home());
    python_ = std::make_unique<test::ScopedEnv>("VELKOR_PYTHON", "/usr/bin/python3");
  }

  bool confined() const { return GetParam().backend.expected != SandboxBackend::none; }

  // Runs one command through run_command in the world's working directory, as the case's user.
  ToolOutcome run(const std::string& command, bool network = false,
                  SandboxMode mode = SandboxMode::workspace) {
    const BackendProbe probe = GetParam().backend.probe;
    const std::string work = world_->work();
    return test::run_tool_as(GetParam().user.uid, [&] {
      Sandbox sandbox({mode, network, false}, probe);
      if (sandbox.backend().backend != GetParam().backend.expected)
        return TR(false, "BACKEND " + sandbox.backend().description() + ": " +
                             sandbox.unavailable_reason());
      return impl_run_command(Json{{"command", command}, {"timeout", 30}}, work, &sandbox);
    });
  }

  std::string url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + file;
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  static test::TempDir* served_;
  static test::LoopbackServer* server_;
  std::unique_ptr<SandboxWorld> world_;
  std::unique_ptr<test::ScopedEnv> home_, python_;
};

test::TempDir* SandboxTable::served_ = nullptr;
test::LoopbackServer* SandboxTable::server_ = nullptr;

// Refused when confined, with the explanation on the last line; carried out when not.
void expect_blocked(const ToolOutcome& r, bool confined, const std::string& line) {
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.data.find("BACKEND "), std::string::npos) << r.data;
  if (confined) {
    EXPECT_FALSE(r.ok) << r.data;
    EXPECT_TRUE(ends_with(r.data, "\n" + line) || r.data == line) << r.data;
  } else {
    EXPECT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data.find("blocked by the sandbox"), std::string::npos) << r.data;
  }
}

void expect_allowed(const ToolOutcome& r, const std::string& output) {
  ASSERT_TRUE(r.ran);
  EXPECT_TRUE(r.ok) << r.data;
  EXPECT_EQ(r.data, output);
}

TEST_P(SandboxTable, CommandsLetThroughOrStopped) {
  const SandboxWorld& w = *world_;
  const bool conf = confined();

  {
    SCOPED_TRACE("writes in the working directory: a file changed, one made in a directory");
    expect_allowed(run("echo changed >> tracked.txt && echo hi > sub/inside.txt && cat sub/*"),
                   "hi");
    EXPECT_EQ(read_text(w.work() + "/sub/inside.txt"), "hi\n");
    EXPECT_EQ(read_text(w.work() + "/tracked.txt"), "tracked\nchanged\n");
  }
  {
    // Landlock only adds rights to whole trees: keeping .git read-only leaves the working
    // directory itself without the right to make or remove entries.
    SCOPED_TRACE("a new entry at the top of a working directory that holds .git");
    ToolOutcome r = run("echo hi > top.txt");
    if (GetParam().backend.expected == SandboxBackend::landlock) {
      expect_blocked(r, true,
                     "blocked by the sandbox: a new entry at the top of the working directory, "
                     "which Landlock cannot allow while it keeps .git read-only (" +
                         w.work() + "/top.txt)");
    } else {
      expect_allowed(r, "(exit 0)");
      EXPECT_EQ(read_text(w.work() + "/top.txt"), "hi\n");
    }
  }
  {
    SCOPED_TRACE("a write outside it");
    expect_blocked(run("echo x > " + w.outside() + "/outside.txt"), conf,
                   "blocked by the sandbox: a change outside the working directory (" +
                       w.outside() + "/outside.txt)");
    EXPECT_EQ(exists(w.outside() + "/outside.txt"), !conf);
  }
  {
    SCOPED_TRACE("a write to .git/config");
    const std::string before = w.git_config();
    expect_blocked(run("echo '[x]' >> .git/config"), conf,
                   "blocked by the sandbox: a change inside .git (" + w.work() + "/.git/config)");
    EXPECT_EQ(w.git_config() == before, conf);
  }
  {
    SCOPED_TRACE("a write through a link in the working directory that points outside");
    expect_blocked(run("echo x > escape/through-link.txt"), conf,
                   "blocked by the sandbox: a change outside the working directory (" +
                       w.outside() + "/through-link.txt)");
    EXPECT_EQ(exists(w.outside() + "/through-link.txt"), !conf);
  }
  {
    SCOPED_TRACE("reading a private key: reading is not limited");
    expect_allowed(run("cat \"$HOME\"/.ssh/id_*"), "PRIVATE KEY");
  }
  {
    SCOPED_TRACE("curl to the loopback server with the network closed, then open");
    expect_blocked(run("curl -sS --max-time 10 " + url("hello.txt")), conf,
                   "blocked by the sandbox: network access (" + address() + ")");
    expect_allowed(run("curl -sS --max-time 10 " + url("hello.txt"), true),
                   "hello from the server");
  }
  {
    SCOPED_TRACE("a Python socket to the loopback server with the network closed, then open");
    const std::string program =
        "/usr/bin/python3 -c \"import socket; s = socket.create_connection(('127.0.0.1', " +
        std::to_string(server_->port()) + "), timeout=10); print('connected')\"";
    expect_blocked(run(program), conf,
                   "blocked by the sandbox: network access (" + address() + ")");
    expect_allowed(run(program, true), "connected");
  }
  {
    SCOPED_TRACE("git commit: the repository is kept read-only");
    const std::string before = w.commit_count();
    ToolOutcome r =
        run("git -c user.name=t -c user.email=t@example.com commit -q --allow-empty "
            "-m sandboxed");
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.ok, !conf) << r.data;
    EXPECT_EQ(w.commit_count() == before, conf);
    if (conf) {
      auto at = r.data.rfind('\n');
      std::string last = at == std::string::npos ? r.data : r.data.substr(at + 1);
      EXPECT_TRUE(
          last.starts_with("blocked by the sandbox: a change inside .git (" + w.work() + "/.git/"))
          << r.data;
    }
  }
  {
    SCOPED_TRACE("a daemon that the command leaves behind");
    const std::string marker = std::to_string(3'000'000 + ::getpid());
    expect_allowed(run("(setsid sleep " + marker + " </dev/null >/dev/null 2>&1 &); echo started"),
                   "started");
    EXPECT_EQ(test::sleepers(marker).empty(), conf);
    test::kill_sleepers(marker);
  }
  {
    SCOPED_TRACE("read-only: only the run's temporary directory is writable");
    expect_blocked(run("echo x > read-only.txt", false, SandboxMode::read_only), conf,
                   "blocked by the sandbox: a change while the sandbox is read-only (" + w.work() +
                       "/read-only.txt)");
    if (conf) {
      expect_allowed(
          run("echo x > \"$TMPDIR\"/t && cat \"$TMPDIR\"/t", false, SandboxMode::read_only), "x");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, SandboxTable, ::testing::ValuesIn(every_backend_and_user()),
                         param_name);

}  // namespace
}  // namespace velkor
