#include "agent/system_prompt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "agent/memory.h"
#include "platform/files.h"
#include "platform/text.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

std::time_t fixed_time() {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(SystemPrompt, MatchesTheGoldenTextWithoutMemory) {
  const std::string golden =
      test::read_text(std::string(VELKOR_SOURCE_DIR) + "/src/agent/testdata/system_prompt.golden");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(build_system_prompt_at(fixed_time(), "/work/proj"), golden);
  EXPECT_EQ(test::count_lines_starting(golden, "- `write_file` — "), 2u);
}

TEST(SystemPrompt, MemoryBlockSitsBetweenDirectoryAndIdentity) {
  struct Case {
    std::string notes, between;
  } cases[] = {
      {"x", "\n\n## Project Memory\nx\n\n"},
      {"x\n", "\n\n## Project Memory\nx\n\n\n"},
      {"\n", "\n\n## Project Memory\n\n\n\n"},
  };
  for (const auto& c : cases) {
    std::string prompt = build_system_prompt_at(fixed_time(), "/w", c.notes);
    std::string head = "Working directory: /w";
    auto a = prompt.find(head) + head.size();
    auto b = prompt.find("## Identity");
    EXPECT_EQ(prompt.substr(a, b - a), c.between) << c.notes;
  }
}

// With instruction files the prompt keeps its rules first, then the files, then the memory.
TEST(SystemPrompt, InstructionsFollowTheRulesAndTheMemoryComesLast) {
  const std::string block = "\n## Project Instructions\n\n### /w/AGENTS.md\nrules\n";
  const std::string plain = build_system_prompt_at(fixed_time(), "/w");
  EXPECT_EQ(build_system_prompt_at(fixed_time(), "/w", "", block), plain + block);
  EXPECT_EQ(build_system_prompt_at(fixed_time(), "/w", "x", block),
            plain + block + "\n## Project Memory\nx\n");
}

TEST(ProjectMemory, LoadsExactlyWithReplacementAndDisplaysFramed) {
  test::TempDir dir;
  EXPECT_EQ(ProjectMemory(dir.path()).notes, "");
  {
    CaptureOutput out;
    ProjectMemory(dir.path()).display();
    EXPECT_EQ(out.text(), c(bBLK, "  (no project memory)") + "\n");
  }
  test::write_text(dir / ".velkor_memory", "  keep\r\nbad \xFF\n");
  ProjectMemory memory(dir.path());
  EXPECT_EQ(memory.notes, "  keep\nbad \xEF\xBF\xBD\n");
  CaptureOutput out;
  memory.display();
  EXPECT_EQ(out.text(), "\n" + c(bCYN, BOLD, "  Project Memory") + "\n" +
                            c(bBLK, "  " + repeat("─", 50)) + "\n" + c(bBLK, "  ") + "  keep\n" +
                            c(bBLK, "  ") + "bad \xEF\xBF\xBD\n\n");
  memory.notes = "new";
  memory.save();
  EXPECT_EQ(test::read_text(dir / ".velkor_memory"), "new");
}

// The memory file comes with the repository: what it links to or what kind of file it is decides
// whether it is read at all.
TEST(ProjectMemory, ReadsOnlySmallRegularFilesInsideTheDirectory) {
  test::TempDir home;
  test::write_text(home / "keys", "sk-secret\n");
  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> make;
    std::string notes;
    std::string why;  // "" when no warning is printed
  };
  const std::string big(256 * 1024, 'x');
  const std::vector<Case> cases = {
      {"absent", [](const std::string&) {}, "", ""},
      {"line ends",
       [](const std::string& d) { test::write_text(d + "/.velkor_memory", "a\r\nb\rc\n"); },
       "a\nb\nc\n", ""},
      {"exactly 256 KB",
       [&](const std::string& d) { test::write_text(d + "/.velkor_memory", big); }, big, ""},
      {"link inside",
       [](const std::string& d) {
         test::write_text(d + "/notes.md", "inside\n");
         ASSERT_EQ(::symlink("notes.md", (d + "/.velkor_memory").c_str()), 0);
       },
       "inside\n", ""},
      {"link to a secret",
       [&](const std::string& d) {
         ASSERT_EQ(::symlink((home / "keys").c_str(), (d + "/.velkor_memory").c_str()), 0);
       },
       "", ".velkor_memory points outside the working directory"},
      {"link to a device",
       [](const std::string& d) {
         ASSERT_EQ(::symlink("/dev/zero", (d + "/.velkor_memory").c_str()), 0);
       },
       "", ".velkor_memory points outside the working directory"},
      {"fifo",
       [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/.velkor_memory").c_str(), 0600), 0); },
       "", ".velkor_memory is not a regular file"},
      {"directory",
       [](const std::string& d) { ASSERT_EQ(::mkdir((d + "/.velkor_memory").c_str(), 0700), 0); },
       "", ".velkor_memory is not a regular file"},
      {"too large",
       [&](const std::string& d) { test::write_text(d + "/.velkor_memory", big + "y"); }, "",
       ".velkor_memory is larger than 256 KB"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    test::TempDir dir;
    tc.make(dir.path());
    CaptureOutput out;
    ProjectMemory memory(dir.path());
    EXPECT_EQ(memory.notes, tc.notes);
    EXPECT_EQ(out.text(),
              tc.why.empty() ? "" : c(bYLW, "  ⚠  Project memory ignored: " + tc.why) + "\n");
    if (!tc.why.empty()) {
      EXPECT_ANY_THROW(memory._reread());  // /remember then never writes over it
    } else {
      EXPECT_EQ(memory._reread(), tc.notes);
    }
  }
}

}  // namespace
}  // namespace velkor
