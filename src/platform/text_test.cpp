#include "platform/text.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachMaximalIllFormedSubsequence) {
  struct Case {
    // Some literals below are split after a hex escape, because a following hex digit such as 'b'
    // would otherwise be read as part of the escape.
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one maximal subsequence: one replacement.
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      // Overlong and surrogate encodings: each byte is its own ill-formed subsequence.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"end\xF0\x9F", "end\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(c.in)));
    // Lossy decoding leaves its input unchanged exactly when that input is valid, so the table
    // needs no separate validity column.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(NormalizeNewlines, TurnsCrLfAndLoneCrIntoLf) {
  // The tail "\r\r\n" holds a lone CR and a pair, hence two line feeds after the one that follows
  // 'c'.
  EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
  EXPECT_EQ(bytes_to_text("x\r\n\xFF"), "x\n\xEF\xBF\xBD");
}

// The forms that reuse their input (for results of megabytes) give what the copying ones give.
TEST(TextInPlace, GivesWhatTheCopyingFormsGive) {
  for (std::string text : {"", "plain\n", "a\r\nb\rc", "x\xFF\r\ny", "\xE2\x82", "caf\xC3\xA9\r",
                           "  \t a b \n", "\xC2\xA0x\xE3\x80\x80", " \n ", "x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(take_as_text(std::string(text)), bytes_to_text(text));
    std::string stripped = text;
    strip_in_place(stripped);
    EXPECT_EQ(stripped, strip(text));
  }
}

TEST(NormalizeNewlines, InPlaceGivesTheSameText) {
  // The cases ending in CR exercise the look-ahead at the last byte. Each text is a fresh
  // std::string, so it can be changed in place.
  for (std::string text : {"", "plain\n", "a\r\nb\rc\n\r\r\n", "\r", "\r\r", "x\r\n", "\r\ny\r"}) {
    SCOPED_TRACE(text);
    std::string expected = normalize_newlines(text);
    normalize_newlines_in_place(text);
    EXPECT_EQ(text, expected);
  }
}

TEST(SplitLines, BreaksAtEveryBoundaryAndStartsNoLineAfterAFinalTerminator) {
  EXPECT_EQ(split_lines(""), std::vector<std::string>{});
  EXPECT_EQ(split_lines("one"), std::vector<std::string>{"one"});
  EXPECT_EQ(split_lines("one\n"), std::vector<std::string>{"one"});
  EXPECT_EQ(split_lines("\n"), std::vector<std::string>{""});
  EXPECT_EQ(split_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  const std::string breaks[] = {"\n",   "\r\n", "\r",       "\v",           "\f",          "\x1c",
                                "\x1d", "\x1e", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  for (const auto& br : breaks) {
    // The terminator appears twice: between the lines, where it must split once even for CR LF,
    // and at the end, where it must not add an empty third line.
    EXPECT_EQ(split_lines("x" + br + "y" + br), (std::vector<std::string>{"x", "y"}))
        << "boundary of " << br.size() << " bytes";
  }
  // The unit separator (US) and a plain NBSP are not line boundaries.
  EXPECT_EQ(split_lines("a\x1f"
                        "b\xC2\xA0"
                        "c")
                .size(),
            1u);
}

TEST(LineCount, IsLineFeedsPlusOne) {
  EXPECT_EQ(line_count(""), 1u);
  EXPECT_EQ(line_count("a"), 1u);
  // The final LF counts here, whereas split_lines would give two lines for this text.
  EXPECT_EQ(line_count("a\nb\n"), 3u);
}

TEST(CodePoints, CountAndCutWholeCharacters) {
  const std::string s = "h\xC3\xA9llo \xF0\x9F\x98\x80!";  // "héllo 😀!"
  // Twelve bytes but eight characters: é takes two bytes and the emoji four.
  EXPECT_EQ(cp_len(s), 8u);
  EXPECT_EQ(cp_prefix(s, 2), "h\xC3\xA9");
  EXPECT_EQ(cp_slice(s, 6, 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(cp_slice(s, 6), "\xF0\x9F\x98\x80!");
  EXPECT_EQ(cp_suffix(s, 2), "\xF0\x9F\x98\x80!");
  EXPECT_EQ(cp_prefix(s, 100), s);
  // A truncated sequence at the end never reads past the string.
  EXPECT_EQ(cp_len("ab\xF0\x9F"), 3u);
  // F0 announces four bytes but only two are left, so both count as the third character.
  EXPECT_EQ(cp_prefix("ab\xF0\x9F", 3), "ab\xF0\x9F");
}

TEST(Whitespace, StripAndSplitLikeTextTools) {
  EXPECT_EQ(strip("  \t a b \n"), "a b");
  EXPECT_EQ(strip("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(strip(" \n "), "");
  // The view form agrees with strip(), also where ill-formed bytes stand next to a blank.
  for (std::string_view s : {"  \t a b \n", "\xC2\xA0x\xE3\x80\x80", " \n ", "", "x", "\xC2\x85",
                             "a\xF0\xE2\x80\xA8", "\xE2\xF0\xE2\x80\xA8",
                             "\x85"
                             "a\x85",
                             "a \x80\x80\x80\x80 ", "\xE2\x80\xA8\xC2\xA0"}) {
    EXPECT_EQ(strip_view(s), strip(s)) << s;
  }
  EXPECT_EQ(lstrip("  a "), "a ");
  EXPECT_EQ(rstrip("  a "), "  a");
  EXPECT_EQ(split_ws("  a  b\tc\n"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split_first_word(" /models  all  x "),
            (std::pair<std::string, std::string>{"/models", "all  x"}));
  EXPECT_EQ(split_first_word("/help"), (std::pair<std::string, std::string>{"/help", ""}));
}

}  // namespace
}  // namespace velkor
