#include "term/markdown.h"

#include <gtest/gtest.h>

#include "ansi_template.h"
#include "platform/text.h"
#include "term/highlight.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::ansi;
using Lines = std::vector<std::string>;

Lines render(std::string_view text, int cols = 100) {
  std::string out = render_markdown(text, cols);
  Lines lines;
  std::size_t i = 0;
  while (true) {
    std::size_t j = out.find('\n', i);
    lines.push_back(out.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return lines;
}

TEST(Markdown, Inline) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"plain text", "plain text"},
      {"run `ls -la` now", "run «100»«93» ls -la «0» now"},
      {"***x*** **y** *z*", "«1»«3»«96»x«0» «1»«97»y«0» «3»«36»z«0»"},
      {"see [Velkor](https://v.dev)", "see «94»«4»Velkor«0»«90» (https://v.dev)«0»"},
      // Code spans keep their asterisks and brackets; emphasis around a span still works.
      {"`a*b*c`", "«100»«93» a*b*c «0»"},
      {"`const ring *, int *`", "«100»«93» const ring *, int * «0»"},
      {"*x* `**y**` `[l](t)`", "«3»«36»x«0» «100»«93» **y** «0» «100»«93» [l](t) «0»"},
      {"**see `a*b`**", "«1»«97»see «100»«93» a*b «0»«0»"},
      {"2 * 3 * 4", "2 «3»«36» 3 «0» 4"},
      // A link inside bold: the "[" of the inserted escape sequences never opens a link.
      {"**[x](y)**", "«1»«97»«94»«4»x«0»«90» (y)«0»«0»"},
      {"a ** b", "a ** b"},
      {"``", "``"},
      {"`` `x`", "`«100»«93»   «0»x`"},
      {"[a]b(c) [](x) [a]()", "[a]b(c) [](x) [a]()"},
      {"[[a](b)", "«94»«4»[a«0»«90» (b)«0»"},
      {"****", "«3»«36»*«0»*"},
      {"_not emphasis_", "_not emphasis_"},
  };
  for (const auto& k : cases) EXPECT_EQ(_inline(k.text), ansi(k.want)) << k.text;
}

TEST(Markdown, CodeBlocks) {
  std::string top_py = "«90»  ┌─ python " + repeat("─", 80) + "┐«0»";
  std::string bottom = "«90»  └" + repeat("─", 89) + "┘«0»";
  EXPECT_EQ(
      render_code_block({"def f():", "    return 1"}, "python", 100),
      (Lines{ansi(top_py), ansi("«90»  │ «0»«90»  1 «0»«90»│ «0»«95»«1»def«0» f():"),
             ansi("«90»  │ «0»«90»  2 «0»«90»│ «0»    «95»«1»return«0» «96»1«0»"), ansi(bottom)}));
  EXPECT_EQ(render_code_block({"x = 1"}, "", 100),
            (Lines{ansi("«90»  ┌─ code " + repeat("─", 82) + "┐«0»"),
                   ansi("«90»  │ «0»«90»  1 «0»«90»│ «0»«97»x = 1«0»"), ansi(bottom)}));
  EXPECT_EQ(render_code_block({}, "", 100),
            (Lines{ansi("«90»  ┌─ code " + repeat("─", 82) + "┐«0»"), ansi(bottom)}));
  // Top and bottom are W + 3 columns wide when the label fits.
  auto narrow = render_code_block({"a"}, "go", 40);
  EXPECT_EQ(vlen(narrow.front()), 39u);
  EXPECT_EQ(vlen(narrow.back()), 39u);
  // Four-digit line numbers widen their column.
  Lines many(1000, "x");
  EXPECT_EQ(strip_ansi(render_code_block(many, "", 100)[1000]), "  │ 1000 │ x");
}

TEST(Markdown, FencesFindHighlighterIgnoringCase) {
  // Unterminated fence tagged "Python": label as written, Python highlighter.
  auto lines = render("intro\n```Python\nimport os");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], ansi("«90»  ┌─ Python " + repeat("─", 80) + "┐«0»"));
  EXPECT_EQ(lines[2], ansi("«90»  │ «0»«90»  1 «0»«90»│ «0»") + _syntax_py("import os"));
  // A tag with a title after the language finds no highlighter and is the label whole.
  lines = render("```python demo.py\nimport os\n```");
  EXPECT_EQ(strip_ansi(lines[0]), "  ┌─ python demo.py " + repeat("─", 72) + "┐");
  EXPECT_EQ(lines[1], ansi("«90»  │ «0»«90»  1 «0»«90»│ «0»«97»import os«0»"));
  // Text after a closing fence is ignored; lines inside are never markdown.
  lines = render("```\n# not a heading\n``` trailing\nafter");
  EXPECT_EQ(strip_ansi(lines[1]), "  │   1 │ # not a heading");
  EXPECT_EQ(lines.back(), "  after");
  // An indented fence is an ordinary line.
  EXPECT_EQ(render("  ```x"), Lines{"    ```x"});
}

TEST(Markdown, Headings) {
  EXPECT_EQ(render("# Title"),
            (Lines{"", ansi("«95» «95» «94»◈«94» «96» «96»T«94»i«94»t«95»l«95»e«95» «95» «0»"),
                   ansi("«90»" + repeat("─", 70) + "«0»"), ""}));
  EXPECT_EQ(render("## Plan"),
            (Lines{"", ansi("«96»«1»  ▸ Plan«0»"), ansi("«90»  " + repeat("╌", 50) + "«0»")}));
  EXPECT_EQ(render("### Details"), Lines{ansi("«94»«1»    › Details«0»")});
  // Narrow terminals shorten the rules; negative counts draw nothing.
  EXPECT_EQ(render("## x", 30)[2], ansi("«90»  " + repeat("╌", 24) + "«0»"));
  EXPECT_EQ(render("# x", 2)[2], ansi("«90»«0»"));
  // Four hashes, or a hash without a blank, make a paragraph.
  EXPECT_EQ(render("#### deep"), Lines{"  #### deep"});
  EXPECT_EQ(render("#tag"), Lines{"  #tag"});
}

TEST(Markdown, RulesQuotesAndItems) {
  struct Case {
    const char* text;
    Lines want;
  } cases[] = {
      {"---", {ansi("«90»  " + repeat("─", 94) + "«0»")}},
      {"  ─────  ", {ansi("«90»  " + repeat("─", 94) + "«0»")}},
      {"***", {ansi("  «3»«36»*«0»")}},  // a paragraph, not a rule
      {"- - -", {ansi("  «96»◆«0» - -")}},
      {"> quoted *word* here", {ansi("«90»  ▌ «0»«90»«3»quoted «3»«36»word«0» here«0»")}},
      {"- item", {ansi("  «96»◆«0» item")}},
      {"  * nested", {ansi("    «96»◇«0» nested")}},
      {"    + deep", {ansi("      «96»·«0» deep")}},
      {"\t- tab", {ansi("  \t«96»◆«0» tab")}},
      {"-    spaced", {ansi("  «96»◆«0» spaced")}},
      {"- ", {ansi("  «96»◆«0» ")}},
      {"-x", {"  -x"}},
      {"3. third", {ansi("  «96»3.«0» third")}},
      {"  10. **ten**", {ansi("    «96»10.«0» «1»«97»ten«0»")}},
      {"1) not a list", {"  1) not a list"}},
      {"1.no blank", {"  1.no blank"}},
      {"   ", {""}},
  };
  for (const auto& k : cases) EXPECT_EQ(render(k.text), k.want) << k.text;
}

TEST(Markdown, Tables) {
  std::string bar = "«90»│«0»";
  auto cell = [](const std::string& t) { return "«97»" + t + "«0»" + repeat(" ", 14 - cp_len(t)); };
  EXPECT_EQ(
      render("| Name | Value |\n|------|:-----:|\n| a | `b` |"),
      (Lines{ansi("  " + bar + " " + cell("Name") + "  " + bar + "  " + cell("Value") + " " + bar),
             ansi("  «90»" + repeat("─", 14) + "┼" + repeat("─", 14) + "«0»"),
             ansi("  " + bar + " " + cell("a") + "  " + bar + "  " + cell("`b`") + " " + bar)}));
  // A wide cell pushes the rest of its row right; ragged rows keep their own cell counts.
  auto lines = render("| 12345678901234567890 | x |\n| only |\n|a|b|c|d|");
  EXPECT_EQ(strip_ansi(lines[0]), "  │ 12345678901234567890  │  x              │");
  EXPECT_EQ(strip_ansi(lines[1]), "  │ only           │");
  EXPECT_EQ(strip_ansi(lines[2]),
            "  │ a               │  b               │  c               │  d              │");
  EXPECT_EQ(render("|"), Lines{ansi("  «90»" + repeat("─", 14) + "«0»")});
  EXPECT_EQ(render("||||"), Lines{ansi("  «90»" + repeat("─", 14) + "«0»")});
}

TEST(Markdown, Paragraphs) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += (i ? " " : "") + std::string("abcdefgh");
  auto plain = render(words);
  ASSERT_EQ(plain.size(), 3u);
  for (const auto& l : plain) EXPECT_LE(cp_len(l), 92u);
  EXPECT_EQ(plain[0], "  " + words.substr(0, 89));
  // Wholly bold: the two escape sequences in front of the first word use nine columns.
  auto bold = render("**" + words + "**");
  EXPECT_EQ(vlen(plain[0]) - vlen(bold[0]), 9u);
  // Adjacent lines are never joined.
  EXPECT_EQ(render("one\ntwo"), (Lines{"  one", "  two"}));
  EXPECT_EQ(render_markdown("", 100), "");
  EXPECT_EQ(render_markdown("a\n\nb\n", 100), "  a\n\n  b");
}

TEST(Markdown, WithoutColoursEveryBlockStaysReadable) {
  test::ScopedOutputStyle plain(OutputStyle::plain);
  const std::string reply =
      "# Title\n## Plan\n### Details\nrun `ls *.c` **now** and *see* [docs](https://d.dev)\n"
      "> quoted `x`\n- item\n1. first\n| a | b |\n|---|---|\n---\n```python\nx = 1\n```";
  const Lines want = {
      "",
      "  ◈  Title  ",
      repeat("─", 70),
      "",
      "",
      "  ▸ Plan",
      "  " + repeat("╌", 50),
      "    › Details",
      // Backticks are all that tell a code span without its background.
      "  run `ls *.c` now and see docs (https://d.dev)",
      "  ▌ quoted `x`",
      "  ◆ item",
      "  1. first",
      "  │ a" + std::string(15, ' ') + "│  b" + std::string(14, ' ') + "│",
      "  " + repeat("─", 14) + "┼" + repeat("─", 14),
      "  " + repeat("─", 94),
      "  ┌─ python " + repeat("─", 80) + "┐",
      "  │   1 │ x = 1",
      "  └" + repeat("─", 89) + "┘",
  };
  EXPECT_EQ(render(reply), want);
  // Nothing but shown characters count toward the width: a bold line fills it like any other.
  std::string words;
  for (int i = 0; i < 30; ++i) words += (i ? " " : "") + std::string("abcdefgh");
  EXPECT_EQ(render("**" + words + "**"), render(words));
}

TEST(Markdown, BadInputNeverFails) {
  // Each of these must render without crashing, looping or throwing.
  std::string huge(100000, 'x');
  std::string brackets(100000, '[');
  std::string stars(100000, '*');
  std::string mixed;
  for (int i = 0; i < 20000; ++i) mixed += "[*`a";
  const std::string inputs[] = {"",
                                "```",
                                "```\n",
                                huge,
                                brackets,
                                stars,
                                mixed,
                                "| a |\n|\n| b | c | d |",
                                "\x01\x02\x1b[\x7f",
                                std::string("a\0b", 3),
                                "\xEF\xBF\xBD\xEF\xBF\xBD",
                                "\t\t- x",
                                "# ",
                                "## ",
                                "### ",
                                "> ",
                                "1. ",
                                std::string(50000, '-') + "x",
                                "\x1b[31m" + huge};
  for (int cols : {1, 2, 5, 100}) {
    for (const auto& in : inputs) {
      std::string out = render_markdown(in, cols);
      EXPECT_TRUE(in.empty() || !out.empty() || in == "```" || in == "```\n") << cols;
    }
  }
  // A one-column terminal wraps a paragraph into one character per line.
  EXPECT_EQ(render("abc", 1), (Lines{"  a", "  b", "  c"}));
}

}  // namespace
}  // namespace velkor
