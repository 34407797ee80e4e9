#include "term/report.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(Report, RowsAndNoticesShowTheControlsOfWhatTheyAreGiven) {
  // A working directory, a model id or a typed argument can hold anything.
  const std::string hostile = "a\x1b]0;t\x07\rb\xc2\x9b";
  const std::string shown = "a^[]0;t^G^Mb<U+009B>";
  auto lines = Report("Title").row(hostile, hostile, 14).lines();
  EXPECT_EQ(lines[2], "  " + c(bBLK, pad_to(shown, 14)) + c(bWHT, shown));
  CaptureOutput out;
  print_error(hostile);
  print_ok(hostile);
  print_note(hostile + "\nsecond");
  EXPECT_EQ(out.text(), c(bRED, "  Error: " + shown) + "\n" + c(bGRN, "  ✓ " + shown) + "\n" +
                            c(bBLK, "  " + shown + "\nsecond") + "\n");
}

}  // namespace
}  // namespace velkor
