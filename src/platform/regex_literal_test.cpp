#include "platform/regex_literal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "platform/regex.h"
#include "platform/text.h"

namespace velkor {
namespace {

TEST(RequiredLiteral, FindsTheLongestMandatoryRun) {
  struct Case {
    std::string pattern, literal;
  };
  std::vector<Case> cases = {
      {"fixme\\s+velkor_needle_[0-9]+7\\b", "velkor\\_needle\\_"},
      {"return [a-z]+\\.count", "return\\ "},
      {"abc+def", "cdef"},
      {"abcd?ef", "abc"},
      {"abcd*efgh", "efgh"},
      {"abc{2}defg", "cdefg"},
      {"ab\\.cd", "ab\\.cd"},
      {"(optional)?tail", "tail"},
      {"[xyz]+middle[0-9]", "middle"},
      {"x(a|b)yzw", "yzw"},
      {"naïve_ok", "naïve\\_ok"},
      {"one|two", "one|two"},
      // Alternatives that share a plain run of three or more give that run alone.
      {"malloc|calloc|realloc", "alloc"},
      {"get_value|SET_VALUE", "et\\_value"},
      {"ALPHA_12|gamma_77|needle_42", "ALPHA\\_12|gamma\\_77|needle\\_42"},
      {"éabcd|èabcd", "abcd"},
      {"(?:get|set)_value", "\\_value"},
      {"(?i)abcdef", "abcdef"},
      {"(*CR)abcdef", ""},
      {"\\Qa.b\\E", "a\\.b"},
      {"ab", ""},
      {"one|to", ""},
      {"a.b.c", ""},
      {"\\d+\\w+", ""},
      {"\\éabcd", "abcd"},
      {"foo\\x20bar", "foo\\ bar"},
      {"tab\\there", "tab\\x{09}here"},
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
  // The third line of this initializer pairs with KELVIN: U+212A is the Kelvin sign, which Unicode
  // case folding equates with k, although it takes three bytes in UTF-8 and k takes one. A
  // byte-wise literal search would miss that line.
  std::vector<std::string> lines = {"FOO_BARRRbaz",    "hello   WORLD.TXT", "aaabcdeghij",
                                    "yzzy plugh",      "\u212Aelvin",       "STRASSE straße",
                                    "class  KeyError", "nothing here"};
  for (const auto& p : patterns) {
    Regex full(p, {.caseless = true});
    std::string lit = required_literal_pattern(p);
    // An empty literal means that no line may be skipped, so there is no filter to compare with
    // the full pattern.
    if (lit.empty()) continue;
    Regex pre(lit, {.caseless = true});
    for (const auto& l : lines) {
      // The check is one-sided. A literal that matches where the full pattern does not merely
      // costs a needless full match; a literal that misses a matching line would lose a result.
      if (full.test(l)) {
        EXPECT_TRUE(pre.test(l)) << p << " / " << l;
      }
    }
  }
}

// One pattern of the differential table: the literal the analysis should find, and texts the
// pattern matches (none for a pattern that can never match within one line).
struct DiffCase {
  std::string pattern, literal;
  // Raw bytes, used three ways by the differential test: whole, cut into random pieces, and
  // embedded in a longer text.
  std::vector<std::string> seeds;
};

// Every escape and group form of the engine's syntax, each next to literal text so that a
// misreading shows as a wrong or missing literal.
std::vector<DiffCase> diff_cases() {
  return {
      // Quoting.
      {"foo\\.bar", "foo\\.bar", {"FOO.BAR"}},
      {"\\Qa.b*c\\E+d", "a\\.b\\*c", {"a.b*cccd"}},
      {"x\\Q(y)|\\Ez", "x\\(y\\)\\|z", {"X(Y)|Z"}},
      {"ab\\Q\\E?cde", "cde", {"acde"}},
      {"abcd\\E+e", "abcd", {"abcdddde"}},
      {"\\Qabc", "abc", {"abc"}},
      {"\\#\\ \\!x\\~", "\\#\\ \\!x\\~", {"# !x~"}},
      // Characters by code.
      {"foo\\x20bar", "foo\\ bar", {"foo bar"}},
      {"foo\\x{20}bar", "foo\\ bar", {"Foo Bar"}},
      {"\\x41\\x{42}C", "ABC", {"abc"}},
      {"foo\\x2", "foo", {"foo\x02"}},
      {"foo\\xbar", "fooºr", {"FOOºR"}},
      {"foo\\xq", "foo", {std::string("foo\0q", 5)}},
      {"a\\x{e9}tude", "aétude", {"AÉTUDE"}},
      {"\\x{212A}elvin", "\u212Aelvin", {"KELVIN", "kelvin"}},
      {"foo\\o{40}bar", "foo\\ bar", {"foo bar"}},
      {"foo\\040bar", "foo\\ bar", {"foo bar"}},
      {"foo\\0bar", "foo", {std::string("foo\0bar", 7)}},
      {"foo\\12bar", "foo", {}},
      {"abc\\N{U+41}", "abcA", {"ABCa"}},
      {"abc\\cIdef", "abc", {"abc\tdef"}},
      {"abc\\c)def", "abc", {"abcidef"}},
      {"(abc\\c)def)?xyz", "xyz", {"xyz"}},
      {"bell\\abcd", "bell", {"bell\abcd"}},
      {"esc\\e\\[0m", "esc", {"esc\x1b[0m"}},
      {"tab\\there", "tab\\x{09}here", {"TAB\tHERE"}},
      {"line\\nnext", "line", {}},
      {"form\\ffeed", "form", {}},
      {"cr\\rlfx", "lfx", {}},
      {"abc\\x{fffd}def",
       "abc",
       {"abc\xEF\xBF\xBD"
        "def",
        "abc\xFF"
        "def"}},
      {"abc\\x{2028}def", "abc", {}},
      {"\\x{85}abc", "abc", {}},
      // Character types.
      {"foo.bar", "foo", {"foo-bar"}},
      {"foo\\Cbar", "foo", {"foo.bar"}},
      {"foo\\dbar", "foo", {"foo1bar"}},
      {"\\Dfoo\\D", "foo", {"xfooy"}},
      {"foo\\hbar", "foo", {"foo\tbar"}},
      {"foo\\Hbar", "foo", {"fooxbar"}},
      {"foo\\Nbar", "foo", {"foo bar"}},
      {"foo\\p{Lu}bar", "foo", {"fooXbar"}},
      {"foo\\P{L}bar", "foo", {"foo1bar"}},
      {"foo\\pLbar", "foo", {"fooébar"}},
      {"foo\\p{^Lu}bar", "foo", {"fooxbar"}},
      {"foo\\p{Greek}bar", "foo", {"fooσbar"}},
      {"foo\\p{sc:Latin}bar", "foo", {"fooxbar"}},
      {"foo\\Rbar", "foo", {}},
      {"foo\\sbar", "foo", {"foo bar"}},
      {"foo\\Sbar", "foo", {"foo+bar"}},
      {"foo\\vbar", "foo", {}},
      {"foo\\Vbar", "foo", {"foo bar"}},
      {"foo\\wbar", "foo", {"foo_bar"}},
      {"foo\\Wbar", "foo", {"foo bar"}},
      {"foo\\Xbar", "foo", {"fooe\u0301bar"}},
      // Classes.
      {"[abc]def", "def", {"bdef"}},
      {"[^]x]yz1", "yz1", {"ayz1"}},
      {"[]a]bcd", "bcd", {"]bcd"}},
      {"[\\Q]\\E]xyz", "xyz", {"]xyz"}},
      {"[\\Q\\E]abc]def", "def", {"adef", "]def"}},
      {"[\\E^]abc]def", "def", {"xdef"}},
      {"[[:alpha:]]+abc", "abc", {"xabc"}},
      {"[[:^digit:]]abc", "abc", {"xabc"}},
      {"[[:]abc]def", "abc\\]def", {":abc]def"}},
      {"[a-z\\]]xyz", "xyz", {"]xyz"}},
      {"[\\x{41}-\\x{5a}]pqr", "pqr", {"Qpqr"}},
      {"[\\d\\s\\p{L}]uvw", "uvw", {"5uvw"}},
      {"[\\c]a]bcd", "bcd", {"abcd"}},
      // Quantifiers.
      {"abcx?def", "abc", {"abcdef"}},
      {"abcx*def", "abc", {"abcxxdef"}},
      {"abc+de", "abc", {"abcccde"}},
      {"abc+?de", "abc", {"abcde"}},
      {"abc++de", "abc", {"abcde"}},
      {"abcx?+def", "abc", {"abcxdef"}},
      {"abcd{2}e", "abcd", {"abcdde"}},
      {"abcd{2,3}?e", "abcd", {"abcddde"}},
      {"abcd{2,}+e", "abcd", {"abcdddde"}},
      {"abcd{0}efg", "abc", {"abcefg"}},
      {"abcd{0,2}efg", "abc", {"abcefg"}},
      {"abcd{,2}efg", "abc", {"abcefg", "abcd{,2}efg"}},
      {"abcd{ 1 }efg", "abc", {"abcdefg", "abcd{ 1 }efg"}},
      {"abcd{1,2,3}efg", "abc", {"abcd{1,2,3}efg"}},
      {"struct Foo {", "struct\\ Foo", {"STRUCT foo {"}},
      {"x{a}yz1", "a\\}yz1", {"X{A}YZ1"}},
      {"ab(?:cd)+ef", "abcd", {"abcdcdef"}},
      {"(?:abc)?def", "def", {"def"}},
      // Anchors and simple assertions.
      {"^abc$", "abc", {"abc"}},
      {"\\babc\\b", "abc", {"x abc y"}},
      {"\\Babcd", "abcd", {"xabcd"}},
      {"\\Aabc\\z", "abc", {"abc"}},
      {"abc\\Z", "abc", {"abc"}},
      {"\\Gabc", "abc", {"abc"}},
      {"abc\\Kdef", "abc", {"abcdef"}},
      // Alternation.
      {"foo|bar", "foo|bar", {"bar"}},
      {"foo|bar|", "", {"x"}},
      {"foo|ba", "", {"ba"}},
      {"(?:foo|bar)bazz", "bazz", {"barbazz"}},
      {"x(foo|bar)y", "foo|bar", {"xbary"}},
      {"(?|(abc)|(def))gh", "abc|def", {"defgh"}},
      {"a(?:b|c|d)e|fgh", "", {"ace"}},
      // Groups and options.
      {"(?<n>abc)def\\k<n>", "abcdef", {"abcdefabc"}},
      {"(?'n'abc)\\k'n'", "abc", {"abcabc"}},
      {"(?P<n>abc)(?P=n)", "abc", {"abcABC"}},
      {"(?<n>abc)\\g{n}\\k{n}", "abc", {"abcabcabc"}},
      {"(abc)\\g1\\g{1}\\g-1\\g{-1}", "abc", {"abcabcabcabcabc"}},
      {"(?>abc)+def", "abcdef", {"abcabcdef"}},
      {"(?i:ABC)def", "ABCdef", {"abcDEF"}},
      {"(?i)abc(?-i)DEF", "abcDEF", {"ABCDEF"}},
      {"(?^)abc", "abc", {"abc"}},
      {"(?n)(abc)def", "abcdef", {"abcdef"}},
      {"(?s).abc", "abc", {"xabc"}},
      {"(?m)^abc", "abc", {"abc"}},
      {"(?U)a+bcd", "abcd", {"aabcd"}},
      {"(?J)(?<n>axyz)|(?<n>bxyz)", "xyz", {"bxyz"}},
      {"abc(?#comment)def", "abcdef", {"abcdef"}},
      {"abc(?#(x)", "abc", {"abc"}},
      {"(?x) a b c", "", {"abc"}},
      {"(?x)abc # comment", "", {"abc"}},
      {"(?xx)[a b]cde", "", {"acde"}},
      {"(?i-x)abc", "", {"abc"}},
      // Look-arounds.
      {"(?=abc)abcdef", "abcdef", {"abcdef"}},
      {"(?!abc)def", "def", {"def"}},
      {"(?<=abc)def", "def", {"abcdef"}},
      {"(?<!abc)def", "def", {"def"}},
      {"(?*ab)abcdef", "abcdef", {"abcdef"}},
      {"(?<*ab)cdef", "cdef", {"abcdef"}},
      {"(*pla:abc)abc", "", {"abc"}},
      {"(*nlb:x)abc", "", {"abc"}},
      // Start-of-pattern options and verbs.
      {"(*UTF)abc", "", {"abc"}},
      {"(*LIMIT_MATCH=100)abc", "", {"abc"}},
      {"abc(*ACCEPT)def", "", {"abc"}},
      {"(*MARK:x)abc", "", {"abc"}},
      {"abc(*COMMIT)def", "", {"abcdef"}},
      {"(*atomic:abc)", "", {"abc"}},
      {"(*sr:abc)def", "", {"abcdef"}},
      // Subroutines and recursion.
      {"(abc)(?1)def", "abc", {"abcabcdef"}},
      {"x(?R)?yzw", "yzw", {"xxyzwyzw"}},
      {"(?+1)(abc)", "abc", {"abcabc"}},
      {"(abc)(?-1)", "abc", {"abcabc"}},
      {"(?&n)(?<n>abc)", "abc", {"abcabc"}},
      {"(?<n>abc)(?P>n)", "abc", {"abcabc"}},
      {"(?<n>abc)\\g<n>\\g'n'", "abc", {"abcabcabc"}},
      {"(abc)\\g<1>\\g'1'\\g<-1>", "abc", {"abcabcabcabc"}},
      {"\\g<+1>(abc)", "abc", {"abcabc"}},
      // Conditions.
      {"(a)?(?(1)bcd|efg)", "", {"abcd", "efg"}},
      {"(?(DEFINE)(?<w>xyz))abc(?&w)", "abc", {"abcxyz"}},
      {"(?(?=abc)abcde|fghij)", "", {"fghij"}},
      {"(?<n>a)?(?(<n>)bcd|efg)hij", "hij", {"efghij"}},
      {"(?(R)a|b)cde", "cde", {"bcde"}},
      {"(?(VERSION>=10.0)abc|def)", "", {"abc"}},
      // Callouts (no callout function is set, so they pass).
      {"(?C)abc", "", {"abc"}},
      {"(?C1)abc", "", {"abc"}},
      {"(?C\"x)y\")abc", "", {"abc"}},
      // Case.
      {"straße", "straße", {"STRAßE"}},
      {"ΣΑΣ", "ΣΑΣ", {"σας"}},
      {"K\\x{131}n", "Kın", {"kın"}},
      {"kın", "kın", {"KıN"}},
  };
}

// Bytes outside printable ASCII as \xHH, for failure messages.
std::string visible(const std::string& s) {
  std::string out;
  // The unsigned loop variable matters: a signed char of 0xC3 would be widened to a negative int
  // and print as FFFFFFC3 instead of C3.
  for (unsigned char ch : s) {
    if (ch >= 0x20 && ch < 0x7F) {
      out += static_cast<char>(ch);
    } else {
      // An escaped byte takes four characters and the terminator, so eight bytes are enough.
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", ch);
      out += b;
    }
  }
  return out;
}

// Fragments the random texts are made of, chosen to meet the table's literals halfway.
const std::vector<std::string>& pool() {
  // Built once and returned by reference, since the test asks for it for every random fragment.
  // Besides plain letters it holds line terminators, bytes that are not valid UTF-8 alone, and
  // characters with unusual case relations (ß beside ss, the three sigmas, the Kelvin sign,
  // dotless i).
  static const std::vector<std::string> p = {
      "a",    "b",    "c",      "d",        "e",    "f",    "x",    "y",    "z",
      "abc",  "ABC",  "def",    "foo",      "FOO",  "bar",  "BAR",  "xyz",  "cd",
      "1",    "0",    " ",      "\t",       "\n",   "\r\n", "\r",   "{",    "}",
      "(",    ")",    "[",      "]",        "|",    ".",    "*",    "+",    "?",
      "#",    "\\",   ":",      "é",        "É",    "ß",    "ss",   "σ",    "Σ",
      "ς",    "K",    "\u212A", "k",        "ı",    "i",    "\xFF", "\xC3", "\xEF\xBF\xBD",
      "\x0B", "\x0C", "\u2028", "\xC2\x85", "\x07", "\x1B", "_",    "-",    "ghij",
      "efg",  "ce",   "\u0301"};
  return p;
}

// Wherever the analysis rejects a text, the full pattern finds nothing in any of its lines. Texts
// are searched the way the search tool searches files: the literal over the raw bytes, the
// pattern over each decoded line with CR LF read as LF.
TEST(RequiredLiteral, NeverRejectsATextThePatternMatchesForAnySyntax) {
  // A fixed seed and plain modulo arithmetic give the same texts on every run, so a failure can be
  // repeated. The generator is shared by all rows, so inserting a row changes the random texts of
  // the rows after it.
  std::mt19937 rng(20261215);
  for (const DiffCase& c : diff_cases()) {
    SCOPED_TRACE(c.pattern);
    // Held in an optional because ASSERT_NO_THROW runs its statement in an inner scope, where a
    // variable declared there would end. A pattern that fails to compile ends the whole test, not
    // just its row.
    std::optional<Regex> full;
    ASSERT_NO_THROW(full.emplace(c.pattern, RegexFlags{.caseless = true}));
    std::string lit = required_literal_pattern(c.pattern);
    EXPECT_EQ(lit, c.literal);
    // Stays empty when there is no literal; nothing is then rejected, and only the literal and
    // seed checks apply to the row.
    std::optional<Regex> pre;
    if (!lit.empty()) {
      ASSERT_NO_THROW(pre.emplace(lit, RegexFlags{.caseless = true}));
    }
    // The seeds go in unaltered, so that the comparison with raw below can recognize them.
    std::vector<std::string> texts = c.seeds;
    for (int n = 0; n < 300; ++n) {
      std::string t;
      int parts = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < parts; ++k) {
        // Pieces of the seeds as well as the pool, so that near-misses are common.
        if (!c.seeds.empty() && rng() % 3 == 0) {
          const std::string& s = c.seeds[rng() % c.seeds.size()];
          // Both bounds have 1 added, so the start may equal the size, the piece may be empty, and
          // the divisor is never zero. For the 7 bytes of FOO.BAR, a start of 3 allows lengths 0
          // to 4. Cuts fall on bytes and may split a UTF-8 character.
          std::size_t from = rng() % (s.size() + 1);
          t += s.substr(from, rng() % (s.size() - from + 1));
        } else {
          t += pool()[rng() % pool().size()];
        }
      }
      texts.push_back(t);
    }
    // Puts each seed off the start of its line and adds a second line. Anchored patterns such as
    // ^abc$ may find nothing here, which the one-sided check allows.
    for (const std::string& seed : c.seeds) texts.push_back("pre " + seed + "\npost");
    // One matching seed is enough. This lets a row list a seed for each possible reading, as
    // abcd{,2}efg does: one with {,2} as a quantifier, one with it as plain text.
    bool matched_seed = false;
    for (const std::string& raw : texts) {
      std::string text = normalize_newlines(raw);
      bool found = false;
      for (std::string_view line : split_line_views(text)) {
        // The full pattern sees decoded text while the literal sees the undecoded bytes. An
        // invalid byte can thus match \x{fffd} here without U+FFFD being in the raw text, which is
        // why the row abc\x{fffd}def expects only abc.
        found = found || full->test(decode_utf8_lossy(line));
      }
      // Compares raw, not the normalized text, because the seeds are stored as written.
      if (found && std::find(c.seeds.begin(), c.seeds.end(), raw) != c.seeds.end()) {
        matched_seed = true;
      }
      if (pre && !pre->test(text)) {
        EXPECT_FALSE(found) << "rejected: " << visible(raw);
      }
    }
    // A seed that does not match would leave the pattern's case untested.
    EXPECT_EQ(matched_seed, !c.seeds.empty());
  }
}

}  // namespace
}  // namespace velkor
