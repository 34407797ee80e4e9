// The program as a careless user and a hostile environment meet it: escape sequences in replies
// and files, exit statuses of the one-shot courses, redirected output, folding, signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pty_fixture.h"

namespace velkor::test {
namespace {

// What a hostile text tries: retitle the window, write the clipboard, switch to the alternate
// screen and clear it.
const std::string kTitle = "\x1b]0;pwned\x07";
const std::string kClipboard = "\x1b]52;c;cm0gLXJmIH4=\x07";
const std::string kAltScreen = "\x1b[?1049h\x1b[2J";

class Hardening : public PtyFixture {};

// Searches everything it is given, so it holds the program to the same rule: a window title or
// bell of its own would fail here too. Matching the opening of an OSC and the BEL separately
// catches a sequence of which one half got through. These are EXPECTs, so one run reports each
// kind that leaked.
void expect_no_hostile_sequences(const std::string& out) {
  EXPECT_EQ(out.find("\x1b]"), std::string::npos) << "an OSC reached the terminal";
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos) << "the alternate screen was switched on";
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << "the screen was cleared";
  EXPECT_EQ(out.find('\x07'), std::string::npos) << "a bell reached the terminal";
}

TEST_F(Hardening, HostileReplyIsShownWithVisibleStandIns) {
  // The title sequence ends the first chunk and the clipboard one opens the second, so the
  // filtering has to hold on both sides of a chunk boundary.
  provider.push(FakeResponse::text({"Here is the answer you asked for, in full detail. " + kTitle,
                                    kClipboard + " and " + kAltScreen + " done."}));
  auto s = start();
  s->line("hello");
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  const std::string& out = s->output();
  expect_no_hostile_sequences(out);
  EXPECT_NE(out.find("^[]0;pwned^G"), std::string::npos) << out;
  EXPECT_NE(out.find("^[[?1049h^[[2J"), std::string::npos) << out;
  // The program's own colours remain: the echo in white, the header, the context bar.
  EXPECT_NE(out.find("\x1b[97m"), std::string::npos);
  EXPECT_NE(out.find(" ◈ Velkor "), std::string::npos);
  // The model's conversation keeps the text as it came.
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Hardening, HostileFileAndArgumentDoNotReachTheTerminal) {
  write_text(project / "evil.txt", "line one\n" + kAltScreen + kTitle + "gone\n");
  // Three responses mean three requests: the first is answered with the file read, the second,
  // which carries the file's content, with the command, and the third with the closing text.
  provider.push(FakeResponse::tool_call("read_file", Json{{"path", "evil.txt"}}, "call_1"));
  provider.push(FakeResponse::tool_call("run_command",
                                        Json{{"command", "echo hi\rXXXXXXXXXXXXXXXXXXXX"}}, "c2"));
  provider.push(FakeResponse::text({"The file was read and the command ran; nothing else to do."}));
  auto s = start();
  s->line("read it");
  ASSERT_TRUE(s->wait_for("nothing else to do")) << s->output();
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  const std::string& out = s->output();
  expect_no_hostile_sequences(out);
  // A raw carriage return would let the X's overwrite the start of the line and hide the real
  // command; it must appear as ^M. The colour codes in the needle are the program's own, set
  // between the command word and its argument.
  EXPECT_NE(out.find("echo\x1b[0m \x1b[97mhi^MXXXX"), std::string::npos) << out;
  // What the model is sent is the file as it stands.
  Json second = provider.requests().at(1).json()["messages"];
  // Index 1 is the request after read_file, and its last message is that tool's result. Only the
  // display is filtered; the model gets the bytes unchanged.
  EXPECT_EQ(second.back()["content"], "line one\n" + kAltScreen + kTitle + "gone\n");
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Hardening, ExitStatusesOfTheOneShotCourses) {
  // One response is queued before each run, so an extra request within a run would meet the
  // provider's fallback status 500 and not the answer meant for the next run.
  provider.push(FakeResponse::error(400, R"({"error": "bad request"})"));
  RunResult failed = run({"-p", "task", "--no-banner"}, std::nullopt);
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_NE(failed.out.find("Error: HTTP 400"), std::string::npos) << failed.out;

  provider.push(FakeResponse::error(400, R"({"error": "bad request"})"));
  // With no -p, the task comes from standard input; a failure must give the same status as with
  // -p.
  RunResult piped = run({"--no-banner"}, "a piped task");
  EXPECT_EQ(piped.status, 1) << piped.out;

  provider.push(FakeResponse::text({"A full answer that is long enough to need no nudge at all."}));
  RunResult ok = run({"-p", "task", "--no-banner"}, std::nullopt);
  EXPECT_EQ(ok.status, 0) << ok.out;
}

TEST_F(Hardening, CtrlCDuringTheModelCallOfAOneShotTaskExits130) {
  // The 30-second delay keeps the reply pending, and waiting for the recorded request below
  // ensures that Ctrl+C lands during the model call and not during start-up.
  provider.push(FakeResponse::text({"never"}, "stop", 30));
  PtySession s({project.path(), "-p", "task", "--no-banner"}, env());
  ASSERT_TRUE(s.wait_for("Velkor")) << s.output();
  ASSERT_TRUE(provider.wait_for_requests(1, 10));
  s.ctrl_c();
  // 130 is 128 + 2, the shell's convention for SIGINT.
  EXPECT_EQ(s.wait_exit(), 130) << s.output();
}

TEST_F(Hardening, RedirectedOutputHasNoSpinnerFrames) {
  // Each of the two chunks is held back 0.6 seconds, which leaves time for spinner frames to show
  // up if they were drawn into a pipe.
  provider.push(FakeResponse::text(
      {"A reply that takes a while, ", "long enough to need no nudge at all."}, "stop", 0.6));
  RunResult r = run({"-p", "task", "--no-banner"}, std::nullopt);
  EXPECT_EQ(r.status, 0) << r.out << "\nstandard error:\n" << r.err;
  for (const char* glyph : {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"})
    EXPECT_EQ(r.out.find(glyph), std::string::npos) << glyph << r.out;
  EXPECT_EQ(r.out.find("\x1b[?25l"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("need no nudge"), std::string::npos) << r.out;
}

TEST_F(Hardening, FoldedPlanLeavesTheAnswerVisibleAndThinkShowsIt) {
  // Eight steps make the plan long enough to be folded. The answer comes as a second piece under
  // its own heading, so the fold has to stop there.
  std::string plan = "## Plan\n";
  for (int i = 1; i <= 8; ++i) plan += "- step number " + std::to_string(i) + "\n";
  provider.push(FakeResponse::text(
      {plan, "# Answer\nThe answer is forty-two.\n```\nprint('▸ step')\n```\nThat is all.\n"}));
  auto s = start();
  s->line("plan it");
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  const std::string& out = s->output();
  auto fold = out.find("/think to expand");
  ASSERT_NE(fold, std::string::npos) << out;
  // Searching from the fold notice onwards proves that the answer stands after it, outside the
  // folded part.
  EXPECT_NE(out.find("The answer is forty-two.", fold), std::string::npos);
  EXPECT_NE(out.find("print('▸ step')", fold), std::string::npos);
  EXPECT_NE(out.find("That is all.", fold), std::string::npos);
  // Switching to expanded shows the hidden steps.
  std::size_t before = s->mark();
  s->line("/think");
  // The search starts at the mark taken before /think, so a step drawn earlier cannot satisfy it.
  ASSERT_TRUE(s->wait_for("step number 8", 10, before)) << s->output().substr(before);
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

// Whether a process whose command line holds `needle` is running.
bool process_running(const std::string& needle) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    // Entries of /proc that are not processes have no cmdline, and a process may end during the
    // scan; both are skipped.
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    std::string cmdline = text.str();
    // The kernel separates arguments with NUL bytes; as blanks, "sleep" NUL "4242.77" becomes
    // "sleep 4242.77".
    for (char& ch : cmdline)
      if (ch == '\0') ch = ' ';
    // Requiring "sleep" at the very start leaves out a shell that merely has the command in its
    // arguments, such as "sh -c sleep 4242.77".
    if (cmdline.find(needle) != std::string::npos && cmdline.rfind("sleep", 0) == 0) return true;
  }
  return false;
}

TEST_F(Hardening, SigtermDuringACommandKillsItAndRestoresTheTerminal) {
  // The test's process id as the fraction makes the command line recognisable among other sleeps:
  // pid 77 gives "sleep 4242.77". At over an hour, it cannot end by itself during the test.
  const std::string seconds = "4242." + std::to_string(::getpid());
  provider.push(FakeResponse::tool_call("run_command", Json{{"command", "sleep " + seconds}}));
  auto s = start();
  s->line("wait");
  ASSERT_TRUE(s->wait_for("Bash")) << s->output();
  bool started = false;
  // The tool's heading may appear before the command runs, so this polls for up to 10 seconds (100
  // times 100 ms). A signal sent too early would not test the killing of a command.
  for (int i = 0; i < 100 && !started; ++i) {
    started = process_running(seconds);
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(started);
  std::size_t before = s->mark();
  ::kill(s->pid(), SIGTERM);
  // 128 + 15 for SIGTERM.
  EXPECT_EQ(s->wait_exit(), 143);
  bool gone = false;
  // The command may outlive the program for a moment, hence up to 5 seconds of polling. A killed
  // process not yet reaped has an empty cmdline and already counts as gone.
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = !process_running(seconds);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone);
  // Only output after the signal counts, since the cursor may have been shown earlier in the
  // session.
  const std::string tail = s->output().substr(before);
  EXPECT_NE(tail.find("\x1b[?25h"), std::string::npos) << tail;  // the cursor is shown
}

TEST_F(Hardening, SighupAtThePromptTurnsBracketedPasteOff) {
  auto s = start();
  std::size_t before = s->mark();
  ::kill(s->pid(), SIGHUP);
  // 128 + 1 for SIGHUP. The sequence looked for next switches bracketed paste off; left on, it
  // would affect the shell that gets the terminal back.
  EXPECT_EQ(s->wait_exit(), 129);
  EXPECT_NE(s->output().find("\x1b[?2004l", before), std::string::npos);
}

TEST_F(Hardening, NoStrayPromptAfterACommand) {
  auto s = start();
  std::size_t before = s->mark();
  s->line("/think");
  // The prompt is awaited after this message, so a stray arrow drawn before the output would
  // already have been received when the text between is examined.
  ASSERT_TRUE(s->wait_for("Thinking sections:", 10, before)) << s->output();
  ASSERT_TRUE(s->wait_for(kPrompt, 10, s->output().find("Thinking sections:", before)));
  // The one arrow between is the accepted line's own.
  const std::string between =
      s->output().substr(before, s->output().find("Thinking sections:", before) - before);
  EXPECT_EQ(count_of(between, "❯"), 0u) << between;
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

}  // namespace
}  // namespace velkor::test
