#include "platform/line_editor.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace velkor {
namespace {

TEST(LineEditor, EscapeSequencesAreMarkedInvisibleForReadline) {
  EXPECT_EQ(mark_escapes_invisible("\x1b[95m\x1b[1m❯\x1b[0m "),
            "\001\x1b[95m\002\001\x1b[1m\002❯\001\x1b[0m\002 ");
  EXPECT_EQ(mark_escapes_invisible("plain > "), "plain > ");
  EXPECT_EQ(mark_escapes_invisible("\001\x1b[1m\002x"), "\001\x1b[1m\002x");
  EXPECT_EQ(mark_escapes_invisible("cut \x1b[12"), "cut \x1b[12");
}

// Plain reading (standard input not a terminal): whole lines, a last line without a line feed,
// then end of input; the prompt is written without markers.
TEST(LineEditor, PlainReadingSplitsLinesAndReportsEndOfInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  const std::string input = "first\nsecond line\nlast";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  std::vector<LineResult> got;
  for (int i = 0; i < 4; ++i) got.push_back(read_line(""));
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(got[0].text, "first");
  EXPECT_EQ(got[1].text, "second line");
  EXPECT_EQ(got[2].kind, LineResult::Kind::line);
  EXPECT_EQ(got[2].text, "last");
  EXPECT_EQ(got[3].kind, LineResult::Kind::eof);
}

}  // namespace
}  // namespace velkor
