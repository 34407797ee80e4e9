#include "agent/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

std::string dump(const ConfigMap& map) {
  std::string out;
  for (const auto& [k, v] : map.items()) out += k + "=" + v + ";";
  return out;
}

TEST(LoadConfig, DefaultsInOrderThenFileKeysInFirstAppearanceOrder) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path());
  EXPECT_EQ(dump(load_config()),
            "model=stepfun/step-3.5-flash:free;max_tokens=8192;thinking_collapse=true;"
            "thinking_threshold=6;tool_collapse_lines=8;patience_secs=15;"
            "confirm_destructive=true;max_retries=2;connect_timeout=30;compact_at=0.85;"
            "instruction_files=CLAUDE.md,GEMINI.md;instruction_bytes=32768;sandbox=off;"
            "sandbox_network=off;sandbox_required=false;");
  test::write_text(home / ".velkorrc",
                   "# comment\n"
                   "  model = gpt-4o-mini  \n"
                   "garbage line\n"
                   "k=a=b\r\n"
                   "Model=x\n"
                   "#model=y\n"
                   "\n"
                   "patience_secs=30\n"
                   "k=later\n");
  ConfigMap map = load_config();
  EXPECT_EQ(map.get("model"), "gpt-4o-mini");
  EXPECT_EQ(map.get("patience_secs"), "30");
  EXPECT_EQ(map.get("k"), "later");
  EXPECT_EQ(map.get("Model"), "x");
  const std::size_t defaults = _CFG_DEFAULTS().size();
  EXPECT_EQ(map.items()[defaults].first, "k");
  EXPECT_EQ(map.items()[defaults + 1].first, "Model");
  EXPECT_EQ(map.items().size(), defaults + 2);
}

// Lines end at LF only: what a comment holds after a line separator, form feed, NEL or lone CR
// stays in the comment, and a bad byte there harms nothing.
TEST(LoadConfig, OnlyLineFeedsEndLines) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path());
  test::write_text(home / ".velkorrc",
                   "# caf\xE9\xE2\x80\xA8model=ls\n"
                   "# a\x0bmax_tokens=1\x0cthinking_threshold=2\rpatience_secs=3\xC2\x85k=4\n"
                   "tool_collapse_lines=9\r\n"
                   "v=x\xE2\x80\xA8y");
  ConfigMap map = load_config();
  EXPECT_EQ(map.get("model"), "stepfun/step-3.5-flash:free");
  EXPECT_EQ(map.get("max_tokens"), "8192");
  EXPECT_EQ(map.get("thinking_threshold"), "6");
  EXPECT_EQ(map.get("patience_secs"), "15");
  EXPECT_EQ(map.get("tool_collapse_lines"), "9");
  EXPECT_EQ(map.get("v"), "x\u2028y");
  EXPECT_EQ(map.items().size(), _CFG_DEFAULTS().size() + 1);
}

// A FIFO at the configuration path would hang start-up and /dev/zero would exhaust memory.
TEST(LoadConfig, SpecialFileReadsAsNoFile) {
  for (const std::string kind : {"fifo", "zero", "dir"}) {
    test::TempDir home;
    test::ScopedEnv env("HOME", home.path());
    const std::string path = home / ".velkorrc";
    int made = kind == "fifo"   ? ::mkfifo(path.c_str(), 0600)
               : kind == "zero" ? ::symlink("/dev/zero", path.c_str())
                                : ::mkdir(path.c_str(), 0700);
    ASSERT_EQ(made, 0) << kind;
    CaptureOutput out;
    EXPECT_EQ(load_config().get("model"), "stepfun/step-3.5-flash:free") << kind;
    EXPECT_EQ(load_config().items().size(), _CFG_DEFAULTS().size()) << kind;
    // Passed over with one warning, however often the file is read.
    EXPECT_EQ(count_of(out.text(), "no settings read from it"), 1u) << kind << out.text();
    EXPECT_NE(out.text().find(path), std::string::npos) << kind;
  }
}

TEST(ParseWholeNumber, AcceptsOnlyDecimalIntegers) {
  EXPECT_EQ(parse_whole_number("42"), 42);
  EXPECT_EQ(parse_whole_number(" -7 "), -7);
  EXPECT_EQ(parse_whole_number("+3"), 3);
  for (const char* bad : {"", "abc", "1.5", "12x", "0x10", "99999999999999999999999"})
    EXPECT_FALSE(parse_whole_number(bad).has_value()) << bad;
}

}  // namespace
}  // namespace velkor
