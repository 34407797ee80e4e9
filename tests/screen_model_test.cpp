#include "screen_model.h"

#include <gtest/gtest.h>

namespace velkor::test {
namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::string row;  // what the cursor's row shows afterwards
  int x;            // the cursor's column
};

TEST(ScreenModel, ReplaysWhatTheLineEditorWrites) {
  const std::string prompt = "\x1b[95m\x1b[1m❯\x1b[0m ";
  const Case cases[] = {
      {"text after a styled prompt", prompt + "a long line", "❯ a long line", 13},
      // Ctrl+A, then a character inserted at the start.
      {"insert at the start", prompt + "a long line\r\x1b[C\x1b[C\x1b[1@X", "❯ Xa long line", 3},
      // History Down from a longer entry: delete two, then overwrite.
      {"delete characters", prompt + "a short\r\x1b[C\x1b[C\x1b[2Pshort", "❯ short", 7},
      {"erase to the end", prompt + "abcdef\x08\x08\x08\x1b[K", "❯ abc", 5},
      {"backspace and delete", prompt + "abc\x08\x08\x08\x1b[1Pbc\x08\x08", "❯ bc", 2},
      {"column and back", prompt + "abcdef\x1b[3G\x1b[2D!", "! abcdef", 1},
      {"erase the whole row", "text\x1b[2K", "", 4},
      {"a line feed keeps the column", "ab\ncd", "  cd", 4},
      {"bell and modes draw nothing", "\x1b[?2004h\x07\x1b=x\x1b(By", "xy", 2},
      {"title sequences draw nothing",
       "a\x1b]0;title\x07"
       "b\x1b]2;t\x1b\\c",
       "abc", 3},
      {"a tab goes to the next stop", "ab\tc", "ab      c", 9},
      {"home after clearing the screen", "one\r\ntwo\x1b[H\x1b[2Jx", "x", 1},
  };
  for (const Case& c : cases) {
    ScreenModel screen(40);
    screen.feed(c.bytes);
    EXPECT_EQ(screen.cursor_row(), c.row) << c.name;
    EXPECT_EQ(screen.cursor_x(), c.x) << c.name;
  }
}

TEST(ScreenModel, SequencesAndCharactersCutBetweenFeedsAreJoined) {
  const std::string bytes = "ab\x1b[1@\xe2\x9d\xaf\x1b[31mz";
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    ScreenModel screen(40);
    screen.feed(bytes.substr(0, cut));
    screen.feed(bytes.substr(cut));
    EXPECT_EQ(screen.cursor_row(), "ab❯z") << cut;
  }
}

TEST(ScreenModel, RowsKeepTheirNumbersAndEraseBelowClearsThem) {
  ScreenModel screen(10);
  screen.feed("one\r\ntwo\r\nthree\x1b[2A\r\x1b[J1");
  EXPECT_EQ(screen.row(0), "1");
  EXPECT_EQ(screen.row(1), "");
  EXPECT_EQ(screen.row(2), "");
  EXPECT_EQ(screen.cursor_y(), 0);
}

TEST(ScreenModel, TheLastColumnWrapsOnlyWhenMoreFollows) {
  ScreenModel screen(4);
  screen.feed("abcd");
  EXPECT_EQ(screen.cursor_y(), 0);
  EXPECT_EQ(screen.cursor_x(), 3);
  screen.feed("e");
  EXPECT_EQ(screen.row(0), "abcd");
  EXPECT_EQ(screen.row(1), "e");
  // A carriage return cancels the pending wrap.
  screen.feed("fgh\rX");
  EXPECT_EQ(screen.row(1), "Xfgh");
}

}  // namespace
}  // namespace velkor::test
