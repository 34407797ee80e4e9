#include "platform/regex_literal.h"

#include <gtest/gtest.h>

#include "platform/regex.h"

namespace velkor {
namespace {

TEST(RequiredLiteral, FindsTheLongestMandatoryRun) {
  struct Case {
    std::string pattern, literal;
  };
  std::vector<Case> cases = {
      {"fixme\\s+velkor_needle_[0-9]+7\\b", "velkor\\_needle\\_"},
      {"return [a-z]+\\.count", "return\\ "},
      {"abc+def", "abc"},
      {"abcd?ef", "abc"},
      {"abcd*efgh", "efgh"},
      {"abc{2}defg", "defg"},
      {"ab\\.cd", "ab\\.cd"},
      {"(optional)?tail", "tail"},
      {"[xyz]+middle[0-9]", "middle"},
      {"x(a|b)yzw", "yzw"},
      {"naïve_ok", "naïve\\_ok"},
      {"one|two", ""},
      {"(?i)abcdef", ""},
      {"(*CR)abcdef", ""},
      {"\\Qa.b\\E", ""},
      {"ab", ""},
      {"a.b.c", ""},
      {"\\d+\\w+", ""},
      {"\\éabcd", "abcd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(required_literal_pattern(c.pattern), c.literal) << c.pattern;
  }
}

// Wherever the full pattern matches a line, the literal matches it too.
TEST(RequiredLiteral, NeverRejectsALineThePatternMatches) {
  std::vector<std::string> patterns = {
      "foo_bar+baz", "hello\\s+world\\.txt", "a+bcd[ef]ghij", "x?yzzy plugh", "KELVIN",
      "straße",      "class\\s+\\w+Error"};
  std::vector<std::string> lines = {"FOO_BARRRbaz",    "hello   WORLD.TXT", "aaabcdeghij",
                                    "yzzy plugh",      "\u212Aelvin",       "STRASSE straße",
                                    "class  KeyError", "nothing here"};
  for (const auto& p : patterns) {
    Regex full(p, {.caseless = true});
    std::string lit = required_literal_pattern(p);
    if (lit.empty()) continue;
    Regex pre(lit, {.caseless = true});
    for (const auto& l : lines) {
      if (full.test(l)) {
        EXPECT_TRUE(pre.test(l)) << p << " / " << l;
      }
    }
  }
}

}  // namespace
}  // namespace velkor
