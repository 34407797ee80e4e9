/*
 * Checks the line splitter and the diff in two ways. Fixed cases compare the joined output with
 * exact text, and random inputs are checked by rebuilding both sides from the diff. For small
 * inputs the number of changed lines must also match an independently computed shortest distance.
 * The generators have constant seeds, so each run sees the same inputs.
 */
#include "platform/line_diff.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/text.h"

namespace velkor {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l;
  return s;
}

std::string diff_text(std::string_view a, std::string_view b, int context = 3) {
  return joined(unified_diff(split_lines_keep(a), split_lines_keep(b), "a", "b", context));
}

TEST(SplitLinesKeep, KeepsEveryKindOfTerminator) {
  // The literal is broken after \x0b and \x85 because a hex escape takes every hex digit that
  // follows, and "e" and "f" would become part of it.
  auto lines = split_lines_keep(
      "a\nb\r\nc\rd\x0b"
      "e\xC2\x85"
      "f\xE2\x80\xA8g\xE2\x80\xA9h");
  std::vector<std::string_view> want = {"a\n",       "b\r\n",         "c\r",           "d\x0b",
                                        "e\xC2\x85", "f\xE2\x80\xA8", "g\xE2\x80\xA9", "h"};
  EXPECT_EQ(lines, want);
  EXPECT_TRUE(split_lines_keep("").empty());
  EXPECT_EQ(split_lines_keep("x\n").size(), 1u);
}

TEST(UnifiedDiff, HunkHeadersFollowTheRangeRules) {
  struct Case {
    std::string a, b, diff;
  };
  std::vector<Case> cases = {
      {"same\n", "same\n", ""},
      {"", "", ""},
      {"", "x\n", "--- a\n+++ b\n@@ -0,0 +1 @@\n+x\n"},
      {"x\n", "", "--- a\n+++ b\n@@ -1 +0,0 @@\n-x\n"},
      {"a\nb\nc\n", "a\nc\n", "--- a\n+++ b\n@@ -1,3 +1,2 @@\n a\n-b\n c\n"},
      {"a\nc\n", "a\nb\nc\n", "--- a\n+++ b\n@@ -1,2 +1,3 @@\n a\n+b\n c\n"},
      {"1\n2\n3\n4\n5\n", "1\n2\n3\n4\n5\n6\n", "--- a\n+++ b\n@@ -3,3 +3,4 @@\n 3\n 4\n 5\n+6\n"},
      {"one\ntwo", "one\ntwo\n", "--- a\n+++ b\n@@ -1,2 +1,2 @@\n one\n-two+two\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + "|" + c.b);
    EXPECT_EQ(diff_text(c.a, c.b), c.diff);
  }
}

TEST(UnifiedDiff, ChangesFartherApartThanTwiceTheContextGetTheirOwnHunks) {
  std::string a, b6, b7;
  for (int i = 1; i <= 10; ++i) a += std::to_string(i) + "\n";
  b6 = replace_all(a, "2\n", "two\n");
  b6 = replace_all(b6, "9\n", "nine\n");  // 6 equal lines between the changes: one hunk
  EXPECT_EQ(
      diff_text(a, b6, 3),
      "--- a\n+++ b\n@@ -1,10 +1,10 @@\n 1\n-2\n+two\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+nine\n 10\n");
  b7 = replace_all(a, "2\n", "two\n");
  b7 = replace_all(b7, "10\n", "ten\n");  // 7 equal lines: two hunks
  EXPECT_EQ(diff_text(a, b7, 3),
            "--- a\n+++ b\n@@ -1,5 +1,5 @@\n 1\n-2\n+two\n 3\n 4\n 5\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n"
            "-10\n+ten\n");
}

// The diff with unlimited context shows every line once: the old text is the lines marked " " and
// "-", the new one those marked " " and "+".
void expect_reconstructs(const std::vector<std::string>& a, const std::vector<std::string>& b,
                         std::size_t* changed = nullptr) {
  std::vector<std::string_view> va(a.begin(), a.end()), vb(b.begin(), b.end());
  // unified_diff clamps this context to just above the total line count, so everything lands in
  // one hunk.
  auto diff = unified_diff(va, vb, "a", "b", 1 << 30);
  std::string ra, rb, wa, wb;
  for (const auto& l : a) wa += l;
  for (const auto& l : b) wb += l;
  std::size_t n = 0;
  // Skips the two file headers and the single hunk header.
  for (std::size_t i = 3; i < diff.size(); ++i) {
    char tag = diff[i][0];
    std::string body = diff[i].substr(1);
    if (tag != '+') ra += body;
    if (tag != '-') rb += body;
    if (tag != ' ') ++n;
  }
  // Equal inputs give no lines to rebuild from, so both texts are taken as they are and the count
  // stays 0.
  if (diff.empty()) {
    ra = wa;
    rb = wb;
  }
  EXPECT_EQ(ra, wa);
  EXPECT_EQ(rb, wb);
  if (changed) *changed = n;
}

// Plain dynamic programming: t[i][j] is the longest common subsequence of the first i lines of a
// and the first j of b.
std::size_t lcs(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    }
  }
  return t[a.size()][b.size()];
}

TEST(UnifiedDiff, SmallRandomInputsGetAShortestEditScript) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> a, b;
    // Lists have 0 to 11 lines from four letters, so repeats and empty lists are common. At most
    // 22 edits are needed, well within Myers' limit.
    int na = static_cast<int>(rng() % 12), nb = static_cast<int>(rng() % 12);
    for (int i = 0; i < na; ++i)
      a.push_back(std::string(1, static_cast<char>('a' + rng() % 4)) + "\n");
    for (int i = 0; i < nb; ++i)
      b.push_back(std::string(1, static_cast<char>('a' + rng() % 4)) + "\n");
    std::size_t changed = 0;
    expect_reconstructs(a, b, &changed);
    // Lines outside the common subsequence are each deleted or inserted once: 5 and 4 lines with 3
    // in common give 5 + 4 - 6 = 3.
    EXPECT_EQ(changed, a.size() + b.size() - 2 * lcs(a, b));
  }
}

TEST(UnifiedDiff, LargeUnrelatedInputsStayCorrect) {
  std::mt19937 rng(11);
  std::vector<std::string> a, b;
  for (int i = 0; i < 6000; ++i) {
    a.push_back("a" + std::to_string(rng() % 5000) + "\n");
    // Every third line is shared and the "b" lines match nothing in a, so 4000 lines differ on
    // each side. That distance of 8000 exceeds the 2000 limit and forces the anchor fallback,
    // where a shortest result is not promised, so only the rebuilt text is checked.
    b.push_back(i % 3 == 0 ? a.back() : "b" + std::to_string(rng()) + "\n");
  }
  expect_reconstructs(a, b);
}

}  // namespace
}  // namespace velkor
