#include "commands/mentions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "term/style.h"
#include "test_support.h"
#include "tools/workspace.h"

namespace velkor {
namespace {

class Mentions : public ::testing::Test {
 protected:
  std::string attach(const std::string& task) { return with_mentioned_files(task, dir.path()); }
  static std::string block(const std::string& name, const std::string& tag,
                           const std::string& text) {
    return "File: `" + name + "`\n\n```" + tag + "\n" + text + "\n```";
  }
  test::TempDir dir;
  CaptureOutput out;
};

TEST_F(Mentions, AFileNamedAfterAnAtGoesWithTheTaskAsAddGivesIt) {
  test::write_text(dir / "src/a.py", "print(1)\n");
  test::write_text(dir / "notes.md", "# n");
  const std::string a = block("src/a.py", "python", "print(1)\n");
  const std::string notes = block("notes.md", "markdown", "# n");
  struct Case {
    const char* task;
    std::string want;
  } cases[] = {
      {"explain @src/a.py", "explain @src/a.py\n\n" + a},
      // "(" starts the second word: not a mention.
      {"is @src/a.py, or (@notes.md), right?", "is @src/a.py, or (@notes.md), right?\n\n" + a},
      {"see @src/a.py. Then @notes.md!", "see @src/a.py. Then @notes.md!\n\n" + a + "\n\n" + notes},
      {"@src/a.py twice: @src/a.py", "@src/a.py twice: @src/a.py\n\n" + a},
      {"mail me@src/a.py", "mail me@src/a.py"},          // inside a word
      {"@missing.py and @src", "@missing.py and @src"},  // nothing, and a directory
      {"just @", "just @"},
  };
  for (const auto& k : cases) EXPECT_EQ(attach(k.task), k.want) << k.task;
  EXPECT_NE(out.text().find(c(bBLK, "  ◦ src/a.py goes with the task (2 lines)")),
            std::string::npos)
      << out.text();
}

TEST_F(Mentions, ALinkLeadsOutsideAsAddFollowsItAndAtMostFiveFilesGo) {
  test::TempDir outside;
  test::write_text(outside / "far.rs", "fn main() {}");
  ASSERT_EQ(::symlink((outside / "far.rs").c_str(), (dir / "near.rs").c_str()), 0);
  EXPECT_EQ(attach("@near.rs"), "@near.rs\n\n" + block("far.rs", "rust", "fn main() {}"));
  std::string task;
  for (int i = 1; i <= 6; ++i) {
    test::write_text(dir / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
    task += " @f" + std::to_string(i) + ".txt";
  }
  std::string got = attach(task);
  EXPECT_NE(got.find(block("f5.txt", "txt", "5")), std::string::npos);
  EXPECT_EQ(got.find(block("f6.txt", "txt", "6")), std::string::npos);
  EXPECT_NE(out.text().find("Only the first 5 files mentioned go with the task"),
            std::string::npos);
}

TEST_F(Mentions, AFifoAndAFilePastTheLimitAreSentAsTyped) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(attach("read @pipe"), "read @pipe");  // and does not wait for a writer
  EXPECT_NE(out.text().find("@pipe is not a regular file"), std::string::npos) << out.text();
  {
    // Sparse: past the limit without taking the disk space.
    test::write_text(dir / "huge.log", "");
    ASSERT_EQ(::truncate((dir / "huge.log").c_str(), kMaxTextFileBytes + 1), 0);
  }
  EXPECT_EQ(attach("read @huge.log"), "read @huge.log");
  EXPECT_NE(out.text().find("File too large to read whole"), std::string::npos) << out.text();
}

}  // namespace
}  // namespace velkor
