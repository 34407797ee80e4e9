#include "term/thinking.h"

#include <gtest/gtest.h>

#include "ansi_template.h"
#include "platform/text.h"
#include "term/markdown.h"
#include "term/style.h"

namespace velkor {
namespace {

using test::ansi;

std::string body(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "- step " + std::to_string(i) + "\n";
  return s;
}

TEST(Thinking, FoldsLongPlanningSection) {
  std::string rendered = render_markdown("Intro\n## Plan\n" + body(6) + "## Answer\nDone.", 100);
  std::string folded = collapse_thinking_sections(rendered, true, 6);
  EXPECT_EQ(folded, ansi("  Intro\n\n«96»«1»  ▸ Plan«0»\n"
                         "«90»  ▸ «0»«2»«90»7 lines  «0»«90»─ /think to expand«0»\n"
                         "«96»«1»  ▸ Answer«0»\n«90»  " +
                         std::string(repeat("╌", 50)) + "«0»\n  Done."));
  // Five lines of its own (six with the rule) stay as they are.
  std::string short_one = render_markdown("## Plan\n" + body(5), 100);
  EXPECT_EQ(collapse_thinking_sections(short_one, true, 6), short_one);
  // The threshold and the switch are parameters.
  EXPECT_NE(collapse_thinking_sections(short_one, true, 5), short_one);
  EXPECT_EQ(collapse_thinking_sections(short_one, false, 5), short_one);
}

TEST(Thinking, OnlyPlanningHeadingsFold) {
  struct Case {
    const char* heading;
    bool folds;
  } cases[] = {{"Results", false},       {"Explanation", true},  {"Airplane facts", true},
               {"STEP BY STEP", true},   {"My Reasoning", true}, {"Summary", false},
               {"Overview of it", true}, {"Thoughts", true},     {"Code", false}};
  for (const auto& k : cases) {
    std::string rendered = render_markdown(std::string("## ") + k.heading + "\n" + body(10), 100);
    bool folded = collapse_thinking_sections(rendered, true, 6) != rendered;
    EXPECT_EQ(folded, k.folds) << k.heading;
    EXPECT_EQ(_is_thinking_header(k.heading), k.folds) << k.heading;
  }
  EXPECT_FALSE(_is_thinking_header(""));
}

TEST(Thinking, SectionBoundaries) {
  // A level-1 heading after a planning section, with no level-2 heading after it, folds away.
  std::string rendered = render_markdown("## Plan\n" + body(6) + "# Final\nText", 100);
  std::string folded = collapse_thinking_sections(rendered, true, 6);
  EXPECT_EQ(strip_ansi(folded), "\n  ▸ Plan\n  ▸ 10 lines  ─ /think to expand");
  // Any line with "▸", white space and more text starts a new section.
  std::string lines = ansi("«96»  ▸ Plan«0»\na\nb\nc\n  note ▸ x\nd\ne\nf\ng\nh\ni\nj");
  EXPECT_EQ(strip_ansi(collapse_thinking_sections(lines, true, 3)),
            "  ▸ Plan\na\nb\nc\n  note ▸ x\nd\ne\nf\ng\nh\ni\nj");
  // "▸" with nothing after its blank is no heading.
  std::string plan = "  ▸ Plan\n▸ \nx\ny\nz";
  EXPECT_EQ(strip_ansi(collapse_thinking_sections(plan, true, 3)),
            "  ▸ Plan\n  ▸ 4 lines  ─ /think to expand");
  // The heading text is what follows the last qualifying "▸".
  EXPECT_EQ(strip_ansi(collapse_thinking_sections("▸ Plan ▸ Result\n1\n2\n3", true, 1)),
            "▸ Plan ▸ Result\n1\n2\n3");
  // Blank lines (escape sequences aside) do not count.
  std::string sparse = "▸ Plan\n\n" + c(bBLK, "  ") + "\n  \nx";
  EXPECT_EQ(collapse_thinking_sections(sparse, true, 1), sparse);
}

TEST(Thinking, UnchangedWithoutHeadingsOrWhenOff) {
  std::string text = render_markdown("# One\nplain\n- item\n### three", 100);
  EXPECT_EQ(collapse_thinking_sections(text, true, 0), text);
  std::string planning = render_markdown("## Plan\n" + body(20), 100);
  EXPECT_EQ(collapse_thinking_sections(planning, false, 6), planning);
  EXPECT_EQ(collapse_thinking_sections("", true, 6), "");
}

}  // namespace
}  // namespace velkor
