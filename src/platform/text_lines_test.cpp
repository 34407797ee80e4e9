#include <gtest/gtest.h>

#include "platform/text.h"

namespace velkor {
namespace {

using Lines = std::vector<std::string>;

TEST(TextLines, SplitLinesAtEveryTerminator) {
  struct Case {
    std::string text;
    Lines want;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r\nb\rc", {"a", "b", "c"}},
      {"a\r\n", {"a"}},
      {"a\vb\fc\x1c"
       "d\x1d"
       "e\x1e"
       "f",
       {"a", "b", "c", "d", "e", "f"}},
      {"a\x1f"
       "b",
       {"a\x1f"
        "b"}},  // US is no line break
      {"a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},
      // Characters sharing bytes with NEL, LS and PS are not breaks.
      {"─│▸·\u00a0é\u2027\u202a", {"─│▸·\u00a0é\u2027\u202a"}},
      {"─\n│\u2028x", {"─", "│", "x"}},
      // Bytes that are not UTF-8 are no break, and a break right after them still counts.
      {"a\xe2\x80h\rb", {"a\xe2\x80h", "b"}},
      {"\xc2"
       "E\rx",
       {"\xc2"
        "E",
        "x"}},
      {"a\xc2\rb", {"a\xc2", "b"}},
      {"x\xe2\x80\ny\r", {"x\xe2\x80", "y"}},
      {"\xe2\r\xe2\x80", {"\xe2", "\xe2\x80"}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(split_lines(k.text), k.want) << k.text;
    auto views = split_line_views(k.text);
    EXPECT_EQ(Lines(views.begin(), views.end()), k.want) << k.text;
    // A cursor walks the same lines, and a copy of it reads ahead without moving it.
    LineCursor cursor(k.text);
    Lines walked;
    for (std::string_view line; cursor.next(line);) {
      walked.emplace_back(line);
      LineCursor ahead = cursor;
      std::string_view peek;
      if (walked.size() < k.want.size()) {
        ASSERT_TRUE(ahead.next(peek));
        EXPECT_EQ(peek, k.want[walked.size()]);
      }
    }
    EXPECT_EQ(walked, k.want) << k.text;
  }
}

TEST(TextLines, HelpersKeepTheirResults) {
  EXPECT_EQ(repeat("─", 5), "─────");
  EXPECT_EQ(repeat("ab", 3), "ababab");
  EXPECT_EQ(repeat("x", 0), "");
  EXPECT_EQ(repeat("", 4), "");
  EXPECT_EQ(strip("  \t a b \u00a0\u3000"), "a b");
  EXPECT_EQ(strip("\u2003x\u2003"), "x");
  std::size_t n = 0;
  EXPECT_EQ(cp_at("a─", 1, n), U'─');
  EXPECT_EQ(n, 3u);
}

}  // namespace
}  // namespace velkor
