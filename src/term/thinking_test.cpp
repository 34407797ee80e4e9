#include "term/thinking.h"

#include <gtest/gtest.h>

#include "ansi_template.h"
#include "platform/text.h"
#include "term/markdown.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::ansi;

std::size_t count_lines(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (const auto& line : split_lines(text)) n += line.find(needle) != std::string::npos;
  return n;
}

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
  std::string short_one = render_markdown("## Plan\n" + body(5) + "## Answer\nDone.", 100);
  EXPECT_EQ(collapse_thinking_sections(short_one, true, 6), short_one);
  // The threshold and the switch are parameters.
  EXPECT_NE(collapse_thinking_sections(short_one, true, 5), short_one);
  EXPECT_EQ(collapse_thinking_sections(short_one, false, 5), short_one);
}

TEST(Thinking, FoldsWithoutColoursToo) {
  test::ScopedOutputStyle plain(OutputStyle::plain);
  std::string rendered = render_markdown("Intro\n## Plan\n" + body(6) + "## Answer\nDone.", 100);
  EXPECT_EQ(collapse_thinking_sections(rendered, true, 6),
            "  Intro\n\n  ▸ Plan\n  ▸ 7 lines  ─ /think to expand\n  ▸ Answer\n  " +
                repeat("╌", 50) + "\n  Done.");
  // A heading inside a code block starts nothing; a level-1 title ends a section.
  std::string in_code =
      render_markdown("## Plan\n```\n## Steps\n" + body(8) + "```\n## Answer\nok", 100);
  std::string folded = collapse_thinking_sections(in_code, true, 6);
  EXPECT_EQ(count_lines(folded, "/think to expand"), 1u);
  EXPECT_EQ(count_lines(folded, "## Steps"), 0u);
  std::string titled = render_markdown("## Plan\n" + body(8) + "# Title\nok", 100);
  EXPECT_NE(collapse_thinking_sections(titled, true, 6), titled);
}

TEST(Thinking, OnlyPlanningHeadingsFold) {
  struct Case {
    const char* heading;
    bool folds;
  } cases[] = {{"Results", false},          {"Explanation", false}, {"Airplane facts", false},
               {"STEP BY STEP", true},      {"My Reasoning", true}, {"Summary", false},
               {"Overview of it", true},    {"Thoughts", true},     {"Code", false},
               {"Step-by-step plan", true}, {"Analyses", true},     {"Analysis", true},
               {"Planets", false},          {"Steps:", true},       {"Stepping stones", false}};
  for (const auto& k : cases) {
    std::string rendered =
        render_markdown(std::string("## ") + k.heading + "\n" + body(10) + "## Answer\nok", 100);
    bool folded = collapse_thinking_sections(rendered, true, 6) != rendered;
    EXPECT_EQ(folded, k.folds) << k.heading;
    EXPECT_EQ(_is_thinking_header(k.heading), k.folds) << k.heading;
  }
  EXPECT_FALSE(_is_thinking_header(""));
}

TEST(Thinking, SectionBoundaries) {
  // A heading of any level ends a planning section: what follows it stays visible.
  for (const char* next : {"# Final", "### Final"}) {
    std::string rendered = render_markdown("## Plan\n" + body(6) + next + "\nText", 100);
    std::string folded = strip_ansi(collapse_thinking_sections(rendered, true, 6));
    EXPECT_EQ(folded.rfind("\n  ▸ Plan\n  ▸ 7 lines  ─ /think to expand\n", 0), 0u) << folded;
    EXPECT_NE(folded.find("Final"), std::string::npos) << next;
    EXPECT_NE(folded.find("  Text"), std::string::npos) << next;
  }
  // Any line with "▸", white space and more text starts a new section.
  std::string lines = ansi("«96»  ▸ Plan«0»\na\nb\nc\n  note ▸ x\nd\ne\nf\ng\nh\ni\nj");
  EXPECT_EQ(strip_ansi(collapse_thinking_sections(lines, true, 3)),
            "  ▸ Plan\na\nb\nc\n  note ▸ x\nd\ne\nf\ng\nh\ni\nj");
  // "▸" with nothing after its blank is no heading.
  std::string plan = "  ▸ Plan\n▸ \nx\ny\nz\n  ▸ Answer";
  EXPECT_EQ(strip_ansi(collapse_thinking_sections(plan, true, 3)),
            "  ▸ Plan\n  ▸ 4 lines  ─ /think to expand\n  ▸ Answer");
  // The heading text is what follows the last qualifying "▸".
  EXPECT_EQ(strip_ansi(collapse_thinking_sections("▸ Plan ▸ Result\n1\n2\n3", true, 1)),
            "▸ Plan ▸ Result\n1\n2\n3");
  // Blank lines (escape sequences aside) do not count.
  std::string sparse = "▸ Plan\n\n" + c(bBLK, "  ") + "\n  \nx";
  EXPECT_EQ(collapse_thinking_sections(sparse, true, 1), sparse);
}

TEST(Thinking, CodeBlocksNeitherStartNorEndASection) {
  // "▸ step" on a code line is the code's own text.
  std::string code_only =
      render_markdown("Intro\n```\n# ▸ step one\n" + body(8) + "```\nAfter", 100);
  EXPECT_EQ(collapse_thinking_sections(code_only, true, 2), code_only);
  // A plan followed by an answer with a code block: the plan folds and the answer stays,
  // its code block whole even when a code line looks like a heading.
  std::string reply = render_markdown(
      "## Plan\n" + body(8) + "# Answer\nHere it is.\n```python\nprint('▸ step')\n```\nDone.", 100);
  std::string folded = strip_ansi(collapse_thinking_sections(reply, true, 6));
  EXPECT_NE(folded.find("▸ 9 lines  ─ /think to expand"), std::string::npos) << folded;
  for (const char* kept : {"Answer", "Here it is.", "print('▸ step')", "Done."})
    EXPECT_NE(folded.find(kept), std::string::npos) << kept;
  // A planning section that holds a code block with a "##"-like line runs past it.
  std::string plan_with_code = render_markdown(
      "## Plan\n" + body(2) + "```\n## Steps ▸ x\n```\n" + body(4) + "# Answer", 100);
  std::string one_fold = strip_ansi(collapse_thinking_sections(plan_with_code, true, 3));
  EXPECT_EQ(one_fold.rfind("\n  ▸ Plan\n  ▸ 10 lines  ─ /think to expand\n", 0), 0u) << one_fold;
}

TEST(Thinking, APlanThatIsTheWholeReplyIsShownWhole) {
  // Nothing after the section: folding it would hide the answer itself.
  for (const char* tail : {"", "\nMore text, still in the section."}) {
    std::string rendered = render_markdown("## Approach\n" + body(10) + tail, 100);
    EXPECT_EQ(collapse_thinking_sections(rendered, true, 6), rendered) << tail;
  }
  // A later planning section that ends the reply stays too, while the first one folds.
  std::string two = render_markdown("## Plan\n" + body(8) + "## Steps\n" + body(8), 100);
  std::string folded = strip_ansi(collapse_thinking_sections(two, true, 6));
  EXPECT_EQ(count_lines(folded, "/think to expand"), 1u) << folded;
  EXPECT_EQ(count_lines(folded, "step 8"), 1u) << folded;  // the second section's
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
