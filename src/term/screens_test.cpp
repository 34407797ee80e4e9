/*
 * Checks the three screens by comparing whole results with golden files and by picking out single
 * lines, without escapes and padding, for the details. The builders get fixed widths and times, so
 * the expected lines depend on neither the terminal nor the clock. The printing test sets COLUMNS
 * and captures the output instead.
 */
#include "term/screens.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ansi_template.h"
#include "platform/files.h"
#include "platform/text.h"
#include "term/style.h"

namespace velkor {
namespace {

using testing::ansi;
using Lines = std::vector<std::string>;

// A golden file holds one screen line per text line, escape sequences in «» notation.
Lines golden(const std::string& name) {
  std::string text = read_file_bytes(std::string(VELKOR_SOURCE_DIR) + "/src/term/testdata/" + name);
  Lines lines;
  for (const auto& line : split_lines(text)) lines.push_back(ansi(line));
  return lines;
}

const std::vector<ProviderLabel> kProviders = {
    {"openrouter", "OpenRouter"}, {"anthropic", "Anthropic"},
    {"openai", "OpenAI"},         {"groq", "Groq"},
    {"cerebras", "Cerebras"},     {"mistral", "Mistral"}};

// Longer than the 55 characters that the banner shows, so the banners built from it also test the
// cut.
const std::string kLongDir =
    "/home/dev/projects/a-very-long-directory-name/that-goes-on/and-on/srcx";  // 70 characters

TEST(Screens, BannerGoldens) {
  BannerInfo with_key{kLongDir, true, "anthropic", kProviders,
                      "anthropic/claude-sonnet-4-20250514"};
  EXPECT_EQ(banner_lines(with_key, 100), golden("banner_100_key.golden"));
  // The empty provider id matches no entry, which has no effect here: without a key the banner
  // does not look it up.
  BannerInfo no_key{kLongDir, false, "", kProviders, "stepfun/step-3.5-flash:free"};
  EXPECT_EQ(banner_lines(no_key, 100), golden("banner_100_nokey.golden"));
  BannerInfo narrow{"/work", true, "openrouter", kProviders, "stepfun/step-3.5-flash:free"};
  EXPECT_EQ(banner_lines(narrow, 40), golden("banner_40_key.golden"));
  narrow.has_key = false;
  EXPECT_EQ(banner_lines(narrow, 40), golden("banner_40_nokey.golden"));
}

TEST(Screens, BannerDetails) {
  BannerInfo info{kLongDir, true, "anthropic", kProviders, "claude-sonnet-4-20250514"};
  auto lines = banner_lines(info, 100);
  // Index 12 is the provider line. Before it come a blank, seven logo rows, a blank, the rule at
  // 9, the title at 10 and the directory at 11.
  EXPECT_EQ(strip(strip_ansi(lines[12])), "Anthropic · claude-sonnet-4-20250514");
  EXPECT_EQ(strip(strip_ansi(lines[11])), "dir " + kLongDir.substr(0, 55));
  // Rules: 56 wide on 100 columns, 36 on 40; logo rows wider than 40 columns get no blanks.
  EXPECT_EQ(cp_len(strip(strip_ansi(lines[9]))), 56u);
  auto narrow = banner_lines(info, 40);
  // Counted in code points because each ─ takes three bytes in UTF-8; size() would give 108 here.
  EXPECT_EQ(cp_len(strip(strip_ansi(narrow[9]))), 36u);
  EXPECT_EQ(narrow[1], c(bMAG, BOLD, LOGO[0]));
  // A provider missing from the table shows its id.
  info.active_provider = "local";
  EXPECT_EQ(strip(strip_ansi(banner_lines(info, 100)[12])), "local · claude-sonnet-4-20250514");
  struct Model {
    const char* id;
    const char* shown;
  } models[] = {{"stepfun/step-3.5-flash:free", "step-3.5-flash"},
                {"a/b/c:free-x:free", "c-x"},
                {"plain", "plain"},
                {"vendor/", ""}};
  for (const auto& m : models) EXPECT_EQ(banner_model_name(m.id), m.shown) << m.id;
  // Tiny terminals still produce a banner.
  for (int cols : {1, 3, 4, 5}) EXPECT_EQ(banner_lines(info, cols).size(), 17u);
}

TEST(Screens, GoodbyeFromFixedClock) {
  // The starting point is arbitrary, since goodbye_lines uses just the difference between the two
  // times.
  auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  GoodbyeInfo info{start, 3, 17};
  auto now = start + std::chrono::milliseconds(725'900);  // 12 min 5.9 s: the fraction is dropped
  EXPECT_EQ(goodbye_lines(info, now, 100), golden("goodbye_100.golden"));
  auto lines = goodbye_lines(GoodbyeInfo{start, 0, 0}, start, 100);
  EXPECT_EQ(strip(strip_ansi(lines[3])), "0:00:00  ·  0 turns  ·  0 tool calls");
  // 50 hours are 2 × 24 + 2. The counts of 1 show that "turns" and "tool calls" stay plural.
  lines = goodbye_lines(GoodbyeInfo{start, 1, 1}, start + std::chrono::hours(50), 100);
  EXPECT_EQ(strip(strip_ansi(lines[3])), "2 days, 2:00:00  ·  1 turns  ·  1 tool calls");
  // A clock that went backwards shows zero, not a negative time.
  lines = goodbye_lines(info, start - std::chrono::seconds(5), 100);
  EXPECT_EQ(strip(strip_ansi(lines[3])), "0:00:00  ·  3 turns  ·  17 tool calls");
}

TEST(Screens, CreditsAndPrinters) {
  EXPECT_EQ(credits_lines(100), golden("credits_100.golden"));
  // print_credits takes its width from COLS(), which looks at COLUMNS first, so the output can be
  // compared with credits_lines(100).
  setenv("COLUMNS", "100", 1);
  CaptureOutput out;
  print_credits();
  // Removed so that later tests in the same process do not inherit the width.
  unsetenv("COLUMNS");
  EXPECT_EQ(out.text(), join(credits_lines(100), "\n") + "\n");
}

}  // namespace
}  // namespace velkor
