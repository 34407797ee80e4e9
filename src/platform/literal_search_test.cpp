#include "platform/literal_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/regex.h"

namespace velkor {
namespace {

// The text as an expression that matches exactly it.
std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

// Every match, from every start, agrees with the caseless expression wherever `covers` holds; and
// `covers` fails only for the Kelvin sign and the long s.
TEST(CaselessLiteral, FindsWhatTheCaselessExpressionFinds) {
  const std::vector<std::string> texts = {"struct", "copyright", "alloc", "a_b",       "k8s",
                                          "Zz",     "x",         "((",    "needle_42", "the end."};
  const std::vector<std::string> pieces = {"struct",
                                           "STRUCT",
                                           "Struct",
                                           "strucT",
                                           "stru",
                                           "copyright",
                                           "COPYRIGHT",
                                           "alloc",
                                           "ALLOC",
                                           "a_b",
                                           "A_B",
                                           "k8s",
                                           "K8S",
                                           "\xE2\x84\xAA"
                                           "8s",
                                           "k8\xC5\xBF",
                                           "zZ",
                                           "x",
                                           "X",
                                           "((",
                                           "(",
                                           "needle_42",
                                           "NEEDLE_42",
                                           "the end.",
                                           "THE END!",
                                           " ",
                                           "\n",
                                           "\xFF",
                                           "\xC3\xA9",
                                           "_",
                                           "."};
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string hay;
    int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) hay += pieces[rng() % pieces.size()];
    for (const auto& text : texts) {
      ASSERT_TRUE(CaselessLiteral::usable(text));
      CaselessLiteral lit(text);
      Regex re(quoted(text), {.caseless = true});
      bool odd = hay.find("\xE2\x84\xAA") != std::string::npos ||
                 hay.find("\xC5\xBF") != std::string::npos;
      bool k_or_s = text.find_first_of("ksKS") != std::string::npos;
      EXPECT_EQ(lit.covers(hay), !(odd && k_or_s)) << hay;
      if (!lit.covers(hay)) continue;
      for (std::size_t from = 0; from <= hay.size(); ++from) {
        if (from < hay.size() && static_cast<unsigned char>(hay[from]) >= 0x80) continue;
        std::size_t b1 = 0, e1 = 0, b2 = 0, e2 = 0;
        bool got = lit.find(hay, from, b1, e1);
        bool want = re.find(hay, from, b2, e2);
        ASSERT_EQ(got, want) << text << " in " << hay << " from " << from;
        if (got) {
          EXPECT_EQ(b1, b2) << text << " in " << hay << " from " << from;
          EXPECT_EQ(e1, e2) << text << " in " << hay << " from " << from;
        }
      }
    }
  }
}

TEST(CaselessLiteral, OnlyPrintableAsciiIsUsable) {
  EXPECT_FALSE(CaselessLiteral::usable(""));
  EXPECT_FALSE(CaselessLiteral::usable("\xC3\xA9"));
  EXPECT_FALSE(CaselessLiteral::usable("a\tb"));
  EXPECT_TRUE(CaselessLiteral::usable("a b~"));
}

}  // namespace
}  // namespace velkor
