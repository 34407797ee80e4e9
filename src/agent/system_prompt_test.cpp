#include "agent/system_prompt.h"

#include <gtest/gtest.h>

#include "agent/memory.h"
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

TEST(SystemPrompt, MatchesItsLineListWithoutMemory) {
  std::string prompt = build_system_prompt_at(fixed_time(), "/work/proj");
  std::vector<std::string> lines = split_lines(prompt);
  ASSERT_EQ(lines.size(), 48u);
  EXPECT_EQ(lines[0], "You are Velkor, an elite AI coding agent running in a terminal.");
  EXPECT_EQ(lines[1], "You are fast, precise, autonomous, and deeply knowledgeable.");
  EXPECT_EQ(lines[2], "Date/time: 2025-03-07 14:05");
  EXPECT_EQ(lines[3], "Working directory: /work/proj");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "## Identity");
  EXPECT_EQ(lines[14],
            "3. **Write complete code.** Never truncate with \"... rest of code ...\". Always write");
  EXPECT_EQ(lines[34],
            "- `write_many` — scaffold multiple small files in one call (prefer for stubs/configs, "
            "NOT for large files)");
  EXPECT_EQ(lines[47],
            "- When stuck: explain what you tried, why it failed, what you'll try next.");
  EXPECT_TRUE(prompt.ends_with("next.\n"));
  EXPECT_EQ(test::count_lines_starting(prompt, "- `write_file` — "), 2u);
}

TEST(SystemPrompt, MemoryBlockSitsBetweenDirectoryAndIdentity) {
  struct Case {
    std::string notes, between;
  } cases[] = {
      {"x", "\n\n## Project Memory\nx\n\n"},
      {"x\n", "\n\n## Project Memory\nx\n\n\n"},
      {"\n", "\n\n## Project Memory\n\n\n"},
  };
  for (const auto& c : cases) {
    std::string prompt = build_system_prompt_at(fixed_time(), "/w", c.notes);
    std::string head = "Working directory: /w";
    auto a = prompt.find(head) + head.size();
    auto b = prompt.find("## Identity");
    EXPECT_EQ(prompt.substr(a, b - a), c.between) << c.notes;
  }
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
  EXPECT_EQ(memory.notes, "  keep\r\nbad \xEF\xBF\xBD\n");
  CaptureOutput out;
  memory.display();
  EXPECT_EQ(out.text(), "\n" + c(bCYN, BOLD, "  Project Memory") + "\n" +
                            c(bBLK, "  " + repeat("─", 50)) + "\n" + c(bBLK, "  ") +
                            "  keep\n" + c(bBLK, "  ") + "bad \xEF\xBF\xBD\n\n");
  memory.notes = "new";
  memory.save();
  EXPECT_EQ(test::read_text(dir / ".velkor_memory"), "new");
}

}  // namespace
}  // namespace velkor
