/*
 * Compares styled strings byte for byte with the expected escape sequences, so a changed code or a
 * misplaced reset fails. Most cases call pure functions; printing is observed through a capturing
 * sink. Cases that set COLUMNS change process-wide state and unset it at the end, which non-fatal
 * EXPECT checks still reach after a mismatch.
 */
#include "term/style.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace velkor {
namespace {

TEST(Style, CWrapsTextInCodesAndReset) {
  EXPECT_EQ(c(), "");
  EXPECT_EQ(c(bRED, BOLD, "x"), "\x1b[91m\x1b[1mx\x1b[0m");
  EXPECT_EQ(c(42), "42\x1b[0m");
  EXPECT_EQ(c(bRED, "x", 5, true), "\x1b[91mx5True\x1b[0m");
  EXPECT_EQ(c(std::string_view("v")), "v\x1b[0m");
}

TEST(Style, PWritesBlankSeparatedLineThroughTheSink) {
  CaptureOutput out;
  p("a", 1, "b");
  p();
  EXPECT_EQ(out.text(), "a 1 b\n\n");
}

TEST(Style, StripAnsiAndVisibleLength) {
  EXPECT_EQ(strip_ansi("\x1b[1;31mred\x1b[0m \x1b[?25l!"), "red !");
  // An escape without a final letter is not a sequence and stays.
  EXPECT_EQ(strip_ansi("\x1b[12"), "\x1b[12");
  // The é takes two bytes but counts once, so the length is in characters, not bytes.
  EXPECT_EQ(vlen(c(bCYN, "h\xC3\xA9")), 2u);
}

TEST(Style, PadAndCenterMeasureVisibleWidth) {
  EXPECT_EQ(pad_to(c(bRED, "ab"), 4), c(bRED, "ab") + "  ");
  EXPECT_EQ(pad_to("abcdef", 4), "abcdef");
  EXPECT_EQ(pad_to("a", 3, "\xE2\x94\x80"), "a\xE2\x94\x80\xE2\x94\x80");
  // Five spare columns split as 2 left and 3 right: the odd blank goes to the right.
  EXPECT_EQ(center_ansi(c(bRED, "ab"), 7), "  " + c(bRED, "ab") + "   ");
  EXPECT_EQ(center_ansi("toolong", 3), "toolong");
}

TEST(Style, GradientColoursEveryCharacterInFiveRuns) {
  // Ten characters over five colour runs give two per colour, with a single reset at the end.
  EXPECT_EQ(gradient("abcdefghij"), bMAG + "a" + bMAG + "b" + bBLU + "c" + bBLU + "d" + bCYN + "e" +
                                        bCYN + "f" + bBLU + "g" + bBLU + "h" + bMAG + "i" + bMAG +
                                        "j" + R);
  // Short text: seg is 1 and the colour index stops at the last colour.
  EXPECT_EQ(gradient("abcdefg"), bMAG + "a" + bBLU + "b" + bCYN + "c" + bBLU + "d" + bMAG + "e" +
                                     bMAG + "f" + bMAG + "g" + R);
  EXPECT_EQ(gradient("", 3), bMAG + "─" + bBLU + "─" + bCYN + "─" + R);
  // Width 0 defers to COLS(), so COLUMNS fixes the rule's length whatever the terminal.
  setenv("COLUMNS", "5", 1);
  EXPECT_EQ(strip_ansi(gradient("")), "─────");
  unsetenv("COLUMNS");
}

TEST(Style, ProgBarWrapsBothRunsEvenWhenEmpty) {
  EXPECT_EQ(prog_bar(0.5, 4), c(bCYN, "██") + c(bBLK, "░░"));
  EXPECT_EQ(prog_bar(0.0, 2), c(bCYN, "") + c(bBLK, "░░"));
  // A ratio above 1 is not clamped: 1.5 * 2 fills three cells, beyond the width of 2.
  EXPECT_EQ(prog_bar(1.5, 2), c(bCYN, "███") + c(bBLK, ""));
  EXPECT_EQ(prog_bar(0.99, 10, bGRN, bRED), c(bGRN, "█████████") + c(bRED, "░"));
}

// 1048575 is below 1 MB, so it stays in KB and rounds up to 1024. Halves go to the even neighbour:
// 2.5 gives 2, 3.5 gives 4.
TEST(Style, HsizeChoosesTheUnitBeforeRounding) {
  struct Case {
    double n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},
      {2560, "2 KB"},
      {3584, "4 KB"},
      {1048575, "1024 KB"},
      {1048576, "1 MB"},
      {5.5 * 1024 * 1024 * 1024, "6 GB"},
      {1024.0 * 1024 * 1024 * 1024, "1024.0 GB"},
      {1536.0 * 1024 * 1024 * 1024, "1536.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(_hsize(c.n), c.text) << c.n;
}

TEST(Style, NumbersAndDurations) {
  EXPECT_EQ(fmt_thousands(0), "0");
  EXPECT_EQ(fmt_thousands(999), "999");
  EXPECT_EQ(fmt_thousands(1234567), "1,234,567");
  EXPECT_EQ(fmt_thousands(-1000), "-1,000");
  EXPECT_EQ(fmt_duration(0), "0:00:00");
  // Fractions of a second are dropped: 725.9 is 12 minutes and 5 seconds.
  EXPECT_EQ(fmt_duration(725.9), "0:12:05");
  EXPECT_EQ(fmt_duration(86400 + 3661), "1 day, 1:01:01");
  EXPECT_EQ(fmt_duration(3 * 86400), "3 days, 0:00:00");
}

TEST(Style, ColsPrefersAPositiveColumnsValue) {
  setenv("COLUMNS", "37", 1);
  EXPECT_EQ(COLS(), 37);
  setenv("COLUMNS", "0", 1);
  // The fallback depends on where the test runs, so it is recorded and compared rather than fixed.
  int fallback = COLS();
  EXPECT_GT(fallback, 0);
  setenv("COLUMNS", "abc", 1);
  EXPECT_EQ(COLS(), fallback);
  unsetenv("COLUMNS");
}

TEST(Style, ColsClampsAHugeColumnsValue) {
  // The last value exceeds 64 bits, so overflow while parsing must also end at the cap.
  for (const char* huge : {"1001", "2000000000", "99999999999999999999"}) {
    setenv("COLUMNS", huge, 1);
    EXPECT_EQ(COLS(), 1000) << huge;
  }
  setenv("COLUMNS", "1000", 1);
  EXPECT_EQ(COLS(), 1000);
  unsetenv("COLUMNS");
}

}  // namespace
}  // namespace velkor
