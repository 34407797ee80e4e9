#include "term/columns.h"

#include <gtest/gtest.h>

#include "term/style.h"

namespace velkor {
namespace {

TEST(TextColumns, CountsWideZeroTabsAndSkipsEscapes) {
  struct Case {
    std::string text;
    std::size_t cols;
  } cases[] = {
      {"", 0},     {"abc", 3},       {"\x1b[31mabc\x1b[0m", 3},
      {"日本", 4}, {"e\xcc\x81", 1},  // e + combining acute
      {"a\tb", 9}, {"❯ ", 2},        {"🔍", 2},
  };
  for (const auto& k : cases) EXPECT_EQ(text_columns(k.text), k.cols) << k.text;
}

TEST(TextRows, WrappedLinesTakeMoreRowsAndTheCursorRowCounts) {
  struct Case {
    std::string text;
    int cols;
    std::size_t rows;
  } cases[] = {
      {"", 10, 1},
      {"short", 10, 1},
      {std::string(10, 'x'), 10, 1},  // exactly the width: the cursor waits at the last column
      {std::string(11, 'x'), 10, 2},
      {std::string(25, 'x') + "\nab", 10, 4},
      {"a\n\nb", 10, 3},
      {"a\n", 10, 2},  // the cursor waits on the empty row after the line feed
      {std::string(10, 'x') + "\n", 10, 2},
      {"日本語日本語", 5, 3},
      {"x", 0, 1},
  };
  for (const auto& k : cases) EXPECT_EQ(text_rows(k.text, k.cols), k.rows) << k.text;
}

TEST(CutToColumns, KeepsEscapesWholeAndResetsACutStyledText) {
  EXPECT_EQ(cut_to_columns("abcdef", 4), "abcd");
  EXPECT_EQ(cut_to_columns("abc", 4), "abc");
  EXPECT_EQ(cut_to_columns("\x1b[31mabcdef\x1b[0m", 2), "\x1b[31mab" + R);
  EXPECT_EQ(cut_to_columns("日本語", 5), "日本");
  EXPECT_EQ(cut_to_columns("abc", 0), "");
}

}  // namespace
}  // namespace velkor
