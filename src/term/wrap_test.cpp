#include "term/wrap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "platform/json_text.h"
#include "platform/text.h"
#include "term/style.h"

namespace velkor {
namespace {

using Lines = std::vector<std::string>;

// The comparison corpus with the lines Python's textwrap.wrap gives for each case.
std::vector<Json> reference_corpus() {
  std::string cmd = std::string("python3 '") + VELKOR_SOURCE_DIR +
                    "/src/term/testdata/wrap_corpus.py' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::vector<Json> cases;
  if (!pipe) return cases;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  for (const auto& line : split_lines(out)) cases.push_back(parse_json(line));
  return cases;
}

TEST(Wrap, AgreesWithPythonTextwrap) {
  auto cases = reference_corpus();
  if (cases.empty()) GTEST_SKIP() << "python3 is not available";
  ASSERT_GT(cases.size(), 500u);
  int failures = 0;
  for (const auto& k : cases) {
    std::string text = k["text"];
    int width = k["width"];
    Lines want = k["lines"].get<Lines>();
    Lines got = wrap_text(text, width);
    if (got != want && ++failures <= 5) {
      ADD_FAILURE() << "width " << width << " text " << Json(text).dump() << "\n  want "
                    << Json(want).dump() << "\n  got  " << Json(got).dump();
    }
  }
  EXPECT_EQ(failures, 0) << "of " << cases.size() << " cases";
}

TEST(Wrap, BasicRules) {
  struct Case {
    std::string text;
    int width;
    Lines want;
  } cases[] = {
      {"", 10, {}},
      {"    ", 10, {}},
      {"  indented first line here", 10, {"  indented", "first line", "here"}},
      {"well-known fact", 7, {"well-", "known", "fact"}},
      {"a\tb", 20, {"a       b"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"abc-defghij", 6, {"abc-de", "fghij"}},
      {"ab1-cdefghijk", 8, {"ab1-", "cdefghij", "k"}},
      {"x", 0, {"x"}},
      {"xy", -5, {"x", "y"}},
  };
  for (const auto& k : cases) EXPECT_EQ(wrap_text(k.text, k.width), k.want) << k.text;
}

TEST(Wrap, EscapeCharactersCountAndLongWordSplitsAvoidThem) {
  // A styled word uses more of the width than it shows.
  std::string bold = c(BOLD, bWHT, "hello");  // 5 visible, 18 raw characters
  EXPECT_EQ(wrap_text(bold + " world", 20), (Lines{bold, "world"}));
  EXPECT_EQ(wrap_text(bold + " world", 24), (Lines{bold + " world"}));
  // A long styled word split at width 7 would cut "\x1b[97m" after its third character; the
  // split moves to the sequence's start instead, so every piece holds whole sequences.
  std::string word = c(BOLD, bWHT, "abcdefghijkl");
  Lines pieces = wrap_text(word, 7);
  std::string joined;
  for (const auto& piece : pieces) {
    joined += piece;
    EXPECT_EQ(strip_ansi(piece).find('\x1b'), std::string::npos) << piece;
    EXPECT_EQ(piece.find("\x1b[", piece.size() - 2), std::string::npos) << piece;
  }
  EXPECT_EQ(joined, word);
  EXPECT_EQ(pieces[0], BOLD);
  // Width smaller than one sequence: the sequence goes whole onto a line of its own.
  Lines narrow = wrap_text(word, 1);
  EXPECT_EQ(narrow[0], BOLD);
  EXPECT_EQ(narrow[1], bWHT);
  EXPECT_EQ(narrow[2], "a");
}

TEST(Wrap, HugeInputStaysLinear) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "word-ish ";
  EXPECT_EQ(wrap_text(big, 1).size(), 20000u * 8);
  std::string one_word(100000, 'q');
  EXPECT_EQ(wrap_text(one_word, 1).size(), 100000u);
  std::string hyphens(100000, '-');
  EXPECT_EQ(wrap_text(hyphens, 90).size(), (100000u + 89) / 90);
}

}  // namespace
}  // namespace velkor
