#include "driver/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "agent/agent.h"
#include "driver/prompt.h"
#include "platform/line_editor.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

TEST(History, RecordsAsTypedSavesNewest2000AndTrimsOnLoad) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path());
  _hist().clear();
  // Memory and file both keep the spaces around an entry; the blank line that follows is dropped
  // before it reaches either.
  record_history("  hello  ");
  record_history("   ");
  record_history("/help");
  EXPECT_EQ(_hist(), (std::vector<std::string>{"  hello  ", "/help"}));
  EXPECT_EQ(test::read_text(home / ".velkor_history"), "  hello  \n/help");
  // Loading strips the right end only, so "  hello  " comes back as "  hello".
  _load_hist();
  EXPECT_EQ(_hist(), (std::vector<std::string>{"  hello", "/help"}));

  // Each entry rewrites the file with a flush to disk, so the first 2000 go in directly.
  _hist().clear();
  for (int i = 1; i <= 2000; ++i) _hist().push_back("line " + std::to_string(i));
  record_history("line 2001");
  EXPECT_EQ(_hist().size(), 2001u);
  std::string file = test::read_text(home / ".velkor_history");
  EXPECT_TRUE(file.starts_with("line 2\n"));
  EXPECT_TRUE(file.ends_with("\nline 2001"));
  _load_hist();
  EXPECT_EQ(_hist().size(), 2000u);
}

// What cannot be read is reported once and never replaced by the new session's lines. (Tests run
// as root, where mode 000 does not block a read: a directory and a FIFO stand in.)
TEST(History, ATaskOfSeveralLinesStaysOneEntryInTheFile) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path());
  _hist().clear();
  record_history("first line\nsecond line\r\nthird");
  record_history("/help");
  EXPECT_EQ(test::read_text(home / ".velkor_history"), "first line\x1fsecond line\x1fthird\n/help");
  _load_hist();
  EXPECT_EQ(_hist(), (std::vector<std::string>{"first line\nsecond line\nthird", "/help"}));
}

// What cannot be read is reported once and never replaced by the new session's lines. (Tests run
// as root, where mode 000 does not block a read: a directory and a FIFO stand in.)
TEST(History, UnreadableFileIsReportedAndNeverOverwritten) {
  // "{}" in why stands for the path, which is known only once the case has its temporary
  // directory.
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Not a regular file: '{}'"},
      {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
       "[Errno 21] Is a directory: '{}'"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    test::TempDir home;
    test::ScopedEnv env("HOME", home.path());
    const std::string path = home / ".velkor_history";
    tc.make(path);
    // A failed load returns before it clears the entries, so this one stays in memory.
    _hist() = {"from before"};
    {
      // The capture ends with this block, and the exact comparison inside it also proves that the
      // warning is printed once.
      CaptureOutput out;
      _load_hist();
      std::string why = tc.why;
      why.replace(why.find("{}"), 2, path);
      EXPECT_EQ(out.text(), c(bYLW, "  ⚠  History not loaded and not saved: " + why) + "\n");
    }
    record_history("new line");
    EXPECT_EQ(_hist().back(), "new line");
    // An atomic write would have put a regular file at this path, so the FIFO or directory still
    // being there shows that nothing was saved.
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
  // Once the file is readable again, saving resumes.
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path());
  _hist().clear();
  // The load resets the unreadable flag before it tries the file, and a missing file leaves it
  // reset. Without this call the flag from the last case would still block the save.
  _load_hist();
  record_history("saved");
  EXPECT_EQ(test::read_text(home / ".velkor_history"), "saved");
}

TEST(History, KeepsNoKeyTypedAfterKeyAndTheFileStaysOwnerOnly) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path());
  _hist().clear();
  record_history("/key openai sk-TYPED-INLINE");
  struct stat st {};
  ASSERT_EQ(stat((home / ".velkor_history").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Loosens the mode on purpose: the next save replaces the file and must bring back 0600 instead
  // of keeping the old mode.
  chmod((home / ".velkor_history").c_str(), 0644);
  record_history("/key groq");
  EXPECT_EQ(_hist(), (std::vector<std::string>{"/key openai", "/key groq"}));
  EXPECT_EQ(test::read_text(home / ".velkor_history"), "/key openai\n/key groq");
  ASSERT_EQ(stat((home / ".velkor_history").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(History, ToleratesBinaryAndHugeLines) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path());
  // Five lines go in; the empty one and the one of spaces are left out, which leaves three.
  test::write_text(home / ".velkor_history",
                   std::string(200000, 'x') + "\n\xFF\xFE bin \x01\n\n   \nlast");
  _load_hist();
  ASSERT_EQ(_hist().size(), 3u);
  EXPECT_EQ(_hist()[0].size(), 200000u);
  // Each invalid byte becomes its own U+FFFD (EF BF BD), while the control byte 01 is valid UTF-8
  // and stays.
  EXPECT_EQ(_hist()[1], "\xEF\xBF\xBD\xEF\xBF\xBD bin \x01");
  EXPECT_EQ(_hist()[2], "last");
}

TEST(PromptLine, DirectoryBranchAndMemoryHint) {
  EXPECT_EQ(prompt_dir("/home/u", "/home/u"), "~/.");
  EXPECT_EQ(prompt_dir("/home/u/src", "/home/u/"), "~/src");
  // "/home/user2" begins with "/home/u" but is not inside it, so a plain prefix test would shorten
  // it wrongly.
  EXPECT_EQ(prompt_dir("/home/user2", "/home/u"), "/home/user2");
  EXPECT_EQ(prompt_dir("/tmp", "/home/u"), "/tmp");
  EXPECT_EQ(build_prompt("~/src", "main", true),
            "\n" + c(bCYN, BOLD, "~/src") + " " + c(bBLK, "on") + " " + c(bYLW, "main") + " " +
                c(bBLK, "◦ mem") + "\n" + c(bMAG, BOLD, "❯") + " ");
  // With no branch and no memory, the "on" and "mem" parts vanish together with their spaces.
  EXPECT_EQ(build_prompt("/tmp", "", false),
            "\n" + c(bCYN, BOLD, "/tmp") + "\n" + c(bMAG, BOLD, "❯") + " ");
}

TEST(PromptLine, GitBranchOnlyInsideARepositoryWithABranch) {
  test::TempDir dir;
  EXPECT_EQ(git_branch(dir.path()), "");
  // The new repository has no commit yet, and the branch name must still be found.
  ASSERT_EQ(system(("cd '" + dir.path() + "' && git init -q -b topic").c_str()), 0);
  EXPECT_EQ(git_branch(dir.path()), "topic");
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

// Argument kinds of a made-up table, so that the test does not depend on which commands exist.
ArgKind fake_kinds(const std::string& line_before) {
  // The first word decides the kind; a blank line has none and ends up as ArgKind::none.
  std::string command = split_ws(line_before).empty() ? "" : split_ws(line_before)[0];
  if (command == "/cd") return ArgKind::path;
  if (command == "/key") return ArgKind::provider;
  return ArgKind::none;
}

TEST(PromptLine, TabCompletesCommandsThenArgumentsByKind) {
  test::TempDir dir;
  test::ScopedEnv home("HOME", dir.path());
  test::write_text(dir / "src/main.cpp", "");
  test::write_text(dir / "setup.sh", "");
  test::write_text(dir / ".hidden", "");
  Agent agent(dir.path());
  EXPECT_EQ(completions(agent, "/cr", "/cr"), (std::vector<std::string>{"/credits"}));
  EXPECT_EQ(completions(agent, "/exi", "/exi"), (std::vector<std::string>{"/exit"}));
  // The real table's kinds: /cd and the file commands from the working directory, /load from
  // the directory the program was started in.
  for (const char* command :
       {"/cd", "/add", "/cat", "/ls", "/tree", "/edit", "/rm", "/cp", "/mv"}) {
    EXPECT_EQ(completions(agent, std::string(command) + " s", "s"),
              (std::vector<std::string>{"setup.sh", "src/"}))
        << command;
  }
  EXPECT_EQ(completions(agent, "/cp setup.sh s", "s"),
            (std::vector<std::string>{"setup.sh", "src/"}));
  // The forms that follow a command word: "/models all", "/key remove", "/list custom".
  EXPECT_EQ(completions(agent, "/models a", "a"), (std::vector<std::string>{"all", "anthropic"}));
  EXPECT_EQ(completions(agent, "/key ", ""),
            (std::vector<std::string>{"anthropic", "cerebras", "groq", "mistral", "openai",
                                      "openrouter", "providers", "remove"}));
  EXPECT_EQ(completions(agent, "/li", "/li"), (std::vector<std::string>{"/list"}));
  EXPECT_EQ(completions(agent, "/list ", ""), (std::vector<std::string>{"custom"}));
  EXPECT_EQ(completions(agent, "/models openai a", "a"), (std::vector<std::string>{"anthropic"}));
  {
    test::TempDir start;
    test::write_text(start / "velkor_1.json", "[]");
    const std::string here = current_dir();
    ASSERT_EQ(::chdir(start.path().c_str()), 0);
    EXPECT_EQ(completions(agent, "/load v", "v"), (std::vector<std::string>{"velkor_1.json"}));
    ASSERT_EQ(::chdir(here.c_str()), 0);
  }
  struct Case {
    const char* before;
    const char* word;
    std::vector<std::string> want;
  } cases[] = {
      {"/cd s", "s", {"setup.sh", "src/"}},
      {"/cd src/m", "src/m", {"src/main.cpp"}},
      {"/cd .h", ".h", {".hidden"}},
      {"/key o", "o", {"openai", "openrouter"}},
      {"/key openai x", "x", {}},
      {"tell me s", "s", {}},
      {"/help s", "s", {}},
      // @path mentions in a task, hidden entries only when asked for.
      {"explain @", "@", {"@setup.sh", "@src/"}},
      {"@sr", "@sr", {"@src/"}},
      {"look at @src/", "@src/", {"@src/main.cpp"}},
      {"look at @.h", "@.h", {"@.hidden"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(completions(agent, c.before, c.word, fake_kinds), c.want) << c.before;
}

}  // namespace
}  // namespace velkor
