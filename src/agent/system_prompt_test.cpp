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
                            c(bBLK, "  " + repeat("─", 50)) + "\n" + c(bBLK, "  ") + "  keep\n" +
                            c(bBLK, "  ") + "bad \xEF\xBF\xBD\n\n");
  memory.notes = "new";
  memory.save();
  EXPECT_EQ(test::read_text(dir / ".velkor_memory"), "new");
}

}  // namespace
}  // namespace velkor
