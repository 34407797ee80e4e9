#include "platform/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_census.h"
#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/interrupt.h"
#include "test_support.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;
using test::gone;
using test::TempDir;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Counts the test process's descriptors and zombie children when made and checks at the end of
// the scope that they are as they were: a child ended leaves neither behind.
class NothingLeftBehind {
 public:
  NothingLeftBehind() {
    interrupt_fd();  // made once for the whole process, on first use
    fds_ = test::open_fd_count();
  }
  ~NothingLeftBehind() {
    EXPECT_EQ(test::open_fd_count(), fds_);
    EXPECT_EQ(test::zombie_children(), std::vector<pid_t>{});
  }

 private:
  std::size_t fds_;
};

// Reaped: not even a zombie is left for a later wait.
bool reaped(pid_t pid) {
  int st;
  return ::waitpid(pid, &st, WNOHANG) < 0 && errno == ECHILD;
}

ChildOptions shell(const std::string& line) {
  ChildOptions o;
  o.argv = {"/bin/sh", "-c", line};
  return o;
}

std::string text_of(const std::optional<ChildLine>& line) { return line ? line->text : "<none>"; }

// Every line until the output ends, or until none came for `secs`.
std::vector<std::string> take_all(Child& child, double secs = 10) {
  std::vector<std::string> out;
  while (auto line = child.take_line(secs)) out.push_back(line->text);
  return out;
}

TEST(Child, CatEchoesLinesAndEndsWithItsInput) {
  NothingLeftBehind census;
  ChildOptions o;
  o.argv = {"cat"};
  auto child = start_child(o);
  EXPECT_TRUE(child->write("one\ntwo\n"));
  EXPECT_EQ(text_of(child->take_line(10)), "one");
  EXPECT_EQ(text_of(child->take_line(10)), "two");
  EXPECT_FALSE(child->take_line(0.05));  // nothing more yet
  EXPECT_FALSE(child->wait_exit(0));
  EXPECT_TRUE(child->write("three\r\nfour"));
  child->close_input();
  EXPECT_FALSE(child->write("late"));
  EXPECT_EQ(child->wait_exit(10), std::optional<int>(0));
  EXPECT_EQ(take_all(*child), (std::vector<std::string>{"three", "four"}));
  EXPECT_TRUE(child->output_ended());
  EXPECT_EQ(child->end(2), 0);
  EXPECT_EQ(child->end(2), 0);
  EXPECT_TRUE(reaped(child->pid()));
}

TEST(Child, AChildThatIgnoresSigtermIsKilled) {
  NothingLeftBehind census;
  // The shell waits for a sleep of its own group: both ignore SIGTERM (an ignored signal stays
  // ignored across exec) and neither reads its input.
  auto child = start_child(shell("trap '' TERM; sleep 30 & echo $!; wait"));
  pid_t sleeper = std::stoi(text_of(child->take_line(10)));
  auto start = Clock::now();
  EXPECT_EQ(child->end(0.3), -SIGKILL);
  double took = seconds_since(start);
  EXPECT_GE(took, 0.55);  // both graces passed: it was asked before it was killed
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(reaped(child->pid()));
  EXPECT_TRUE(gone(sleeper));  // the rest of its group went with it
}

TEST(Child, EndAsksPolitelyFirst) {
  NothingLeftBehind census;
  // Ends by itself once its input ends...
  auto child = start_child(shell("cat > /dev/null; echo bye"));
  EXPECT_EQ(child->end(10), 0);
  EXPECT_EQ(take_all(*child), std::vector<std::string>{"bye"});
  // ...or at SIGTERM.
  child = start_child(shell("echo $$; exec sleep 30"));
  EXPECT_FALSE(child->take_line(10)->text.empty());
  auto start = Clock::now();
  EXPECT_EQ(child->end(0.2), -SIGTERM);
  EXPECT_LT(seconds_since(start), 5.0);
}

TEST(Child, OutputThatEndsEarlyHoldsNothingUp) {
  NothingLeftBehind census;
  ChildOptions o = shell("echo last; exec >&-; exec sleep 30");
  o.stderr_to = StderrTo::discard;
  auto child = start_child(o);
  EXPECT_EQ(text_of(child->take_line(10)), "last");
  auto start = Clock::now();
  EXPECT_FALSE(child->take_line(30));  // the output has ended: no wait for the time-out
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_TRUE(child->output_ended());
  EXPECT_FALSE(child->wait_exit(0.1));  // and it still runs
  EXPECT_EQ(child->end(0.2), -SIGTERM);
}

TEST(Child, ItsEndIsSeenWhileSomethingItStartedHoldsTheOutput) {
  NothingLeftBehind census;
  auto child = start_child(shell("sleep 30 & echo $!; exit 3"));
  pid_t job = std::stoi(text_of(child->take_line(10)));
  EXPECT_EQ(child->wait_exit(10), std::optional<int>(3));
  EXPECT_FALSE(child->output_ended());
  EXPECT_EQ(child->end(0.2), 3);
  EXPECT_TRUE(gone(job));
}

TEST(Child, ALineWithoutEndIsCutAtTheCap) {
  NothingLeftBehind census;
  ChildOptions o = shell("head -c 5000000 /dev/zero | tr '\\0' x; echo; echo next");
  o.max_line = 64 << 10;
  auto child = start_child(o);
  auto first = child->take_line(20);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text.size(), o.max_line);
  EXPECT_TRUE(first->cut);
  EXPECT_EQ(first->text.find_first_not_of('x'), std::string::npos);
  auto second = child->take_line(20);
  EXPECT_EQ(text_of(second), "next");
  EXPECT_FALSE(second->cut);
  EXPECT_FALSE(child->take_line(20));
  EXPECT_EQ(child->end(2), 0);
}

// Untaken lines stop the reading, not the memory: the child waits on its writes until the lines
// are taken, and none is lost.
TEST(Child, UntakenOutputHoldsTheChildBack) {
  NothingLeftBehind census;
  ChildOptions o;
  o.argv = {"seq", "1", "200000"};
  o.max_queued = 64 << 10;
  auto child = start_child(o);
  EXPECT_FALSE(child->wait_exit(0.5));  // 1.3 MB of lines do not fit: it is held back
  auto lines = take_all(*child);
  ASSERT_EQ(lines.size(), 200000u);
  EXPECT_EQ(lines.front(), "1");
  EXPECT_EQ(lines.back(), "200000");
  EXPECT_EQ(child->wait_exit(10), std::optional<int>(0));
  EXPECT_EQ(child->end(2), 0);
}

TEST(Child, InputAChildNeverReadsHoldsNothingUp) {
  NothingLeftBehind census;
  ChildOptions o;
  o.argv = {"sleep", "30"};
  o.max_input_queued = 8 << 20;
  auto child = start_child(o);
  auto start = Clock::now();
  EXPECT_TRUE(child->write(std::string(6 << 20, 'x')));   // far more than the pipe holds
  EXPECT_FALSE(child->write(std::string(3 << 20, 'x')));  // past what may wait
  EXPECT_TRUE(child->write("small"));
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_EQ(child->end(0.2), -SIGTERM);
  EXPECT_LT(seconds_since(start), 5.0);
}

TEST(Child, AWriteToAChildThatClosedItsInputFails) {
  NothingLeftBehind census;
  auto child = start_child(shell("exec 0<&-; echo closed; exec sleep 30"));
  EXPECT_EQ(text_of(child->take_line(10)), "closed");
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = !child->write("x\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(child->end(0.2), -SIGTERM);
}

TEST(Child, TheEnvironmentAndDirectoryAreThoseGiven) {
  NothingLeftBehind census;
  TempDir wd;
  ChildOptions o;
  o.argv = {"env"};
  o.env = std::vector<std::string>{"A=1", "B=two words"};
  auto child = start_child(o);
  EXPECT_EQ(take_all(*child), (std::vector<std::string>{"A=1", "B=two words"}));
  EXPECT_EQ(child->end(2), 0);
  o.argv = {"pwd"};
  o.env.reset();  // the program's own
  o.cwd = wd.path();
  child = start_child(o);
  EXPECT_EQ(take_all(*child), std::vector<std::string>{wd.path()});
  EXPECT_EQ(child->end(2), 0);
}

TEST(Child, StandardErrorGoesWhereAsked) {
  NothingLeftBehind census;
  TempDir wd;
  std::string line = "echo out; echo err >&2";
  auto child = start_child(shell(line));
  std::vector<ChildLine> lines;
  while (auto l = child->take_line(10)) lines.push_back(*l);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines)
    EXPECT_EQ(l.stream, l.text == "out" ? ChildStream::out : ChildStream::err) << l.text;
  child->end(2);

  ChildOptions o = shell(line);
  o.stderr_to = StderrTo::discard;
  child = start_child(o);
  EXPECT_EQ(take_all(*child), std::vector<std::string>{"out"});
  child->end(2);

  Fd log(::open((wd / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  o.stderr_to = StderrTo::fd;
  o.stderr_fd = log.get();
  child = start_child(o);
  EXPECT_EQ(take_all(*child), std::vector<std::string>{"out"});
  child->end(2);
  EXPECT_EQ(test::read_text(wd / "log"), "err\n");
  EXPECT_GE(::fcntl(log.get(), F_GETFD), 0);  // the caller's descriptor stays the caller's
}

TEST(Child, CtrlCEndsAWaitAndLeavesTheChildRunning) {
  NothingLeftBehind census;
  auto child = start_child(shell("exec sleep 30"));
  for (bool lines : {true, false}) {
    SCOPED_TRACE(lines ? "take_line" : "wait_exit");
    std::thread presser([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      raise_interrupt();
    });
    auto start = Clock::now();
    if (lines) {
      EXPECT_THROW(child->take_line(30), Interrupted);
    } else {
      EXPECT_THROW(child->wait_exit(30), Interrupted);
    }
    presser.join();
    EXPECT_LT(seconds_since(start), 5.0);
    EXPECT_FALSE(interrupt_pending());
  }
  EXPECT_FALSE(child->wait_exit(0));
  EXPECT_EQ(child->end(0.2), -SIGTERM);
}

TEST(Child, EndAfterCtrlCKillsAtOnceAndKeepsTheInterrupt) {
  NothingLeftBehind census;
  auto child = start_child(shell("trap '' TERM; exec sleep 30"));
  raise_interrupt();
  auto start = Clock::now();
  EXPECT_EQ(child->end(20), -SIGKILL);
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_TRUE(take_interrupt());
}

TEST(Child, DestructionEndsTheChild) {
  NothingLeftBehind census;
  pid_t pid;
  {
    ChildOptions o = shell("exec sleep 30");
    o.end_grace = 0.2;
    auto child = start_child(o);
    pid = child->pid();
  }
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(gone(pid));
}

int tighten_umask(void*) {
  ::umask(077);
  return 0;
}

int refuse(void* err) { return *static_cast<int*>(err); }

TEST(Child, ThePreExecHookRunsBeforeTheProgram) {
  NothingLeftBehind census;
  ChildOptions o = shell("umask");
  o.pre_exec = {tighten_umask, nullptr};
  auto child = start_child(o);
  EXPECT_EQ(take_all(*child), std::vector<std::string>{"0077"});
  child->end(2);
  int err = EACCES;
  o.pre_exec = {refuse, &err};
  try {
    start_child(o);
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), EACCES);
    EXPECT_EQ(e.path(), "/bin/sh");
  }
}

TEST(Child, StartFailuresNameThePathAndLeaveNothing) {
  NothingLeftBehind census;
  TempDir wd;
  ChildOptions o;
  o.argv = {"velkor-no-such-program"};
  EXPECT_THROW(
      {
        try {
          start_child(o);
        } catch (const OsError& e) {
          EXPECT_EQ(std::string(e.what()),
                    "[Errno 2] No such file or directory: 'velkor-no-such-program'");
          throw;
        }
      },
      OsError);
  o.argv = {"true"};
  o.cwd = wd / "gone";
  try {
    start_child(o);
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.path(), wd / "gone");
  }
  o.argv = {};
  EXPECT_THROW(start_child(o), OsError);
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

TEST(Child, AQuietTakeLeavesCtrlCToTheMainThread) {
  NothingLeftBehind census;
  auto child = start_child(shell("sleep 0.2; echo late"));
  raise_interrupt();
  // A background reader waits through the interrupt and gets the line.
  std::optional<ChildLine> line;
  std::thread reader([&] { line = child->take_line_quietly(10); });
  reader.join();
  EXPECT_EQ(text_of(line), "late");
  EXPECT_TRUE(take_interrupt());  // still there for the main thread
  child->end(1);
}

}  // namespace
}  // namespace velkor
