#include "tools/search_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/json_text.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "term/style.h"
#include "tool_test_support.h"
#include "tools/registry.h"

namespace velkor {
namespace {

using tooltest::put;
using tooltest::TempDir;

// Counting from 1 makes the number in each text equal to the line number the search reports. The
// text ends in a newline, which does not open a further empty line.
std::string numbered_file(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(SearchFiles, MatchLineThenItsContext) {
  TempDir wd;
  std::string text = numbered_file(12);
  // The three trailing blanks are in the file but not in the expected result, since shown lines
  // are stripped on the right.
  text = replace_all(text, "line 10\n", "WARN: disk   \n");
  put(wd / "log.txt", text);
  TR r = impl_search_files({{"pattern", "warn"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data,
            "log.txt:10: WARN: disk\n"
            "     8: line 8\n"
            "     9: line 9\n"
            "    11: line 11\n"
            "    12: line 12");
  // In a match line the name, colon and number are coloured separately and the text stays plain; a
  // context line is coloured as a whole, indent and number included.
  EXPECT_EQ(r.preview, c(bCYN, "log.txt") + c(bBLK, ":") + c(bYLW, 10) + ": WARN: disk\n" +
                           c(bBLK, "     8: line 8") + "\n" + c(bBLK, "     9: line 9") + "\n" +
                           c(bBLK, "    11: line 11") + "\n" + c(bBLK, "    12: line 12"));
}

TEST(SearchFiles, ContextsOfNearbyMatchesAreRepeated) {
  TempDir wd;
  put(wd / "f.txt", "a\nhit one\nhit two\nb\n");
  TR r = impl_search_files({{"pattern", "hit"}, {"context", 1}}, wd.path());
  EXPECT_EQ(r.data,
            "f.txt:2: hit one\n"
            "     1: a\n"
            "     3: hit two\n"
            "f.txt:3: hit two\n"
            "     2: hit one\n"
            "     4: b");
  r = impl_search_files({{"pattern", "hit"}, {"context", 0}}, wd.path());
  EXPECT_EQ(r.data, "f.txt:2: hit one\nf.txt:3: hit two");
  // Any context of 0 or less adds no lines, so -5 gives the same result as 0.
  r = impl_search_files({{"pattern", "hit"}, {"context", -5}}, wd.path());
  EXPECT_EQ(r.data, "f.txt:2: hit one\nf.txt:3: hit two");
}

TEST(SearchFiles, FilesComeInPathOrderAndTheGlobSelectsThem) {
  TempDir wd;
  put(wd / "b.py", "needle\n");
  put(wd / "a/b.py", "needle\n");
  put(wd / "a-c.py", "needle\n");
  put(wd / "a.b.txt", "needle\n");
  put(wd / "src/x.py", "needle\n");
  put(wd / "lib/src/y.py", "needle\n");
  put(wd / ".hidden/z.py", "needle\n");
  struct Case {
    Json args;
    std::string data;
  };
  std::vector<Case> cases = {
      {{{"pattern", "needle"}, {"context", 0}},
       ".hidden/z.py:1: needle\na/b.py:1: needle\na-c.py:1: needle\na.b.txt:1: needle\n"
       "b.py:1: needle\nlib/src/y.py:1: needle\nsrc/x.py:1: needle"},
      {{{"pattern", "needle"}, {"context", 0}, {"file_glob", "*.txt"}}, "a.b.txt:1: needle"},
      {{{"pattern", "needle"}, {"context", 0}, {"file_glob", "src/*.py"}},
       "lib/src/y.py:1: needle\nsrc/x.py:1: needle"},
      {{{"pattern", "needle"}, {"context", 0}, {"path", "lib"}}, "lib/src/y.py:1: needle"},
      {{{"pattern", "needle"}, {"file_glob", ""}}, "No matches."},
      {{{"pattern", "needle"}, {"file_glob", "**"}}, "No matches."},
      {{{"pattern", "needle"}, {"path", "missing"}}, "No matches."},
      {{{"pattern", "absent"}}, "No matches."},
  };
  // Within this loop `c` is the case and hides the colour function of the same name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    TR r = impl_search_files(c.args, wd.path());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, c.data);
  }
}

TEST(SearchFiles, RegexSyntaxCaseAndLineRules) {
  TempDir wd;
  // VT and NEL end lines as well; a match cannot run from one line into the next.
  put(wd / "f.txt",
      "Alpha beta\x0bgamma\xC2\x85"
      "delta\r\nÉCOLE école\nfoo\tbar   \n");
  struct Case {
    std::string pattern;
    std::string data;
  };
  std::vector<Case> cases = {
      {"^gamma$", "f.txt:2: gamma"},
      {"beta.gamma", "No matches."},
      {"^delta", "f.txt:3: delta"},
      {"école", "f.txt:4: ÉCOLE école"},
      {"\\bFOO\\s+BAR$", "No matches."},  // the trailing blanks are still there
      {"\\bFOO\\s+BAR\\s*$", "f.txt:5: foo\tbar"},
      {"(?<=alpha )BETA", "f.txt:1: Alpha beta"},
      {"",
       "f.txt:1: Alpha beta\nf.txt:2: gamma\nf.txt:3: delta\nf.txt:4: ÉCOLE école\n"
       "f.txt:5: foo\tbar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    TR r = impl_search_files({{"pattern", c.pattern}, {"context", 0}}, wd.path());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, c.data);
  }
}

TEST(SearchFiles, BadRegexAndBadGlob) {
  TempDir wd;
  TR r = impl_search_files({{"pattern", "("}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(starts_with(r.data, "Bad regex: ")) << r.data;
  // The glob check throws ToolCrash out of the search, and run_tool turns that into a failed
  // result. The pattern has to be valid here, because it is compiled before the glob is checked.
  r = run_tool("search_files", {{"pattern", "x"}, {"file_glob", "/etc/*"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(starts_with(r.data, "Tool crash: Non-relative patterns are unsupported")) << r.data;
}

TEST(SearchFiles, DataHolds400LinesAndPreview80) {
  TempDir wd;
  std::string text;
  // The texts count from 0 and line numbers from 1, so the 400th line reads "match 399".
  for (int i = 0; i < 500; ++i) text += "match " + std::to_string(i) + "\n";
  put(wd / "many.txt", text);
  // This file matches too, but comes after the 400 lines are full, so nothing of it may appear.
  put(wd / "zz_last.txt", "match in a later file\n");
  TR r = impl_search_files({{"pattern", "match"}, {"context", 0}}, wd.path());
  auto data_lines = split_lines(r.data);
  auto preview_lines = split_lines(r.preview);
  ASSERT_EQ(data_lines.size(), 400u);
  ASSERT_EQ(preview_lines.size(), 80u);
  EXPECT_EQ(data_lines.back(), "many.txt:400: match 399");
  EXPECT_EQ(strip_ansi(preview_lines.back()), "many.txt:80: match 79");
  EXPECT_EQ(r.data.find("..."), std::string::npos);
}

TEST(SearchFiles, OddFilesAreReadOrSkippedWithoutFailing) {
  TempDir wd;
  put(wd / "bin.dat", std::string("\xFF\xFEkey\x00value\n", 12));
  put(wd / "esc.txt", "\x1b[31mkey\x1b[0m red\n");
  put(wd / "crlf.txt", "one\r\nkey two\r\n");
  put(wd / "name with\nnewline.txt", "key\n");
  ASSERT_EQ(::symlink("nowhere", (wd / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink((wd / "crlf.txt").c_str(), (wd / "zlink.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo((wd / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(wd.path().c_str(), (wd / "loop").c_str()), 0);
  TR r = impl_search_files({{"pattern", "key"}, {"context", 0}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, std::string("bin.dat:1: \uFFFD\uFFFDkey") + '\0' +
                        "value\n"
                        "crlf.txt:2: key two\n"
                        "esc.txt:1: key red\n"
                        "name with\nnewline.txt:1: key\n"
                        "zlink.txt:2: key two");
  // The preview is made safe before it is coloured: the file's escapes and the line feed in a
  // name show as stand-ins, and only the tool's own colours are sequences.
  EXPECT_TRUE(r.preview_styled);
  EXPECT_NE(r.preview.find(c(bCYN, "esc.txt") + c(bBLK, ":") + c(bYLW, 1) + ": ^[[31mkey^[[0m red"),
            std::string::npos)
      << r.preview;
  EXPECT_NE(r.preview.find(c(bCYN, "name with^Jnewline.txt")), std::string::npos) << r.preview;
  EXPECT_EQ(split_lines(r.preview).size(), 5u);
  // A bad byte is searched as the U+FFFD it reads as, also where a plain text narrows the search.
  r = impl_search_files({{"pattern", "^..key"}, {"context", 0}}, wd.path());
  EXPECT_EQ(r.data, std::string("bin.dat:1: \uFFFD\uFFFDkey") + '\0' + "value");
}

// The tool finds what a plain scan of every line finds, for patterns whose escapes and groups the
// narrowing by a required text must read right.
TEST(SearchFiles, FindsWhatAPlainScanOfEveryLineFinds) {
  TempDir wd;
  // The literals are split before "def" because a hex escape takes in every hex digit that follows
  // it, and d, e and f are such digits.
  const std::string text =
      "foo bar\n"
      "FOO\tBAR baz\n"
      "kelvin \u212Aelvin\n"
      "caf\xC3\xA9 CAF\xC3\x89 caf\xFF\n"
      "abcidef xyz\n"
      "(y)|z x(y)|z\n"
      "a.b*cccd\r\n"
      "get_value set_value\n"
      "struct Foo {\n"
      "esc\x1b[0m\n"
      "abc\xEF\xBF\xBD"
      "def abc\xFE"
      "def\n"
      "nothing here\n";
  put(wd / "f.txt", text);
  // For example, "\c)" stands for the letter i (0x29 with bit 0x40 flipped) and closes no group.
  // So "abc\c)def" matches "abcidef", and in "(abc\c)def)?xyz" only "xyz" is required.
  const std::vector<std::string> patterns = {
      "foo\\x20bar",  "foo\\x{20}bar",     "foo\\040bar",    "foo\\o{40}bar",
      "foo\\tbar",    "\\x{212A}elvin",    "caf\\x{e9}",     "caf\\N{U+E9}",
      "abc\\c)def",   "(abc\\c)def)?xyz",  "x\\Q(y)|\\Ez",   "\\Qa.b*c\\E+d",
      "[gs]et_value", "(?:get|set)_value", "foo|baz",        "struct Foo {",
      "esc\\e\\[0m",  "abc\\x{fffd}def",   "(?i)FOO\\s+bar", "(?<n>o)\\k<n>\\s+bar",
      "x(?R)?yz",     "caf\\p{L}",         "(?x) f o o",     "(*UCP)foo\\sbar"};
  // Decoding comes before splitting, as patterns are tested on decoded text, and CR LF must become
  // LF or "$" would meet a CR.
  std::vector<std::string> lines = split_lines(normalize_newlines(decode_utf8_lossy(text)));
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    // The flag has to be the one the tool compiles with, or the two scans would differ on rows
    // such as "FOO\tBAR baz".
    Regex re(pattern, {.caseless = true});
    std::string expected;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!re.test(lines[i])) continue;
      if (!expected.empty()) expected += '\n';
      // Blanks are stripped before the escape sequences, in the same order as the tool does it.
      expected += "f.txt:" + std::to_string(i + 1) + ": " + strip_ansi(rstrip(lines[i]));
    }
    EXPECT_NE(expected, "");  // every pattern of the table matches some line
    TR r = impl_search_files({{"pattern", pattern}, {"context", 0}}, wd.path());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, expected);
  }
}

// Line numbers and context lines come from counting line ends near each match; a plain split of
// the whole text into lines says what they must be, whatever ends the lines.
TEST(SearchFiles, LineNumbersAndContextAcrossEveryLineEnd) {
  TempDir wd;
  const std::string text =
      "hit one\n\nmid\x0bhit two\x0c\x1c"
      "fs\x1dhit gs\x1e"
      "rs\xC2\x85"
      "hit nel\xE2\x80\xA8"
      "ls\xE2\x80\xA9"
      "hit ps\r\ncrlf\n\n\nlate HIT\nlast hit";
  put(wd / "f.txt", text);
  std::vector<std::string> lines = split_lines(normalize_newlines(decode_utf8_lossy(text)));
  for (std::string pattern : {"hit", "h[i]t", "t\\b"}) {
    for (int context : {0, 1, 2, 5}) {
      SCOPED_TRACE(pattern + " context " + std::to_string(context));
      Regex re(pattern, {.caseless = true});
      std::string expected;
      auto add = [&](const std::string& l) { expected += (expected.empty() ? "" : "\n") + l; };
      for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        if (!re.test(lines[i])) continue;
        add("f.txt:" + std::to_string(i + 1) + ": " + rstrip(lines[i]));
        for (int j = std::max(0, i - context);
             j <= std::min(static_cast<int>(lines.size()) - 1, i + context); ++j) {
          if (j == i) continue;
          char num[16];
          std::snprintf(num, sizeof num, "%4d", j + 1);
          add(std::string("  ") + num + ": " + rstrip(lines[j]));
        }
      }
      TR r = impl_search_files({{"pattern", pattern}, {"context", context}}, wd.path());
      EXPECT_EQ(r.data, expected);
    }
  }
}

// An engine limit is no answer: the search fails, naming the file, instead of passing over it.
TEST(SearchFiles, MatchLimitFailsNamingTheFile) {
  TempDir wd;
  put(wd / "a.txt", "zzz\n");
  // Forty a's without a b after them make "(a+)+b" try an exponential number of ways to split the
  // run, which reaches the match limit before "zzz" is tried further on.
  put(wd / "sub/b.txt", "first\n" + std::string(40, 'a') + "zzz\n");
  put(wd / "sub/c.txt", "zzz\n");
  TR r = impl_search_files({{"pattern", "(a+)+b|zzz"}}, wd.path());
  EXPECT_FALSE(r.ok);
  // The matches in a.txt and sub/c.txt are not reported, as a failure replaces the whole result.
  EXPECT_EQ(r.data, "Regex match failed in 'sub/b.txt': match limit exceeded");
  // The same file is found when the pattern has no such blow-up.
  r = impl_search_files({{"pattern", "(?>a+)b|zzz"}, {"context", 0}}, wd.path());
  // The atomic group never gives back an a it has taken, so each attempt fails at once and the
  // scan gets to "zzz".
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "a.txt:1: zzz\nsub/b.txt:2: " + std::string(40, 'a') + "zzz\nsub/c.txt:1: zzz");
}

}  // namespace
}  // namespace velkor
