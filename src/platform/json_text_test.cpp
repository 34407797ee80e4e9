#include "platform/json_text.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(JsonText, WireFormUsesSpacedSeparatorsAndAsciiEscapes) {
  Json v = Json::parse(
      R"({"b": [1, 2.5, true, null, {}], "a": {"x": "caf\u00e9 \ud83d\ude00"}, "e": []})");
  EXPECT_EQ(dump_wire(v),
            R"({"b": [1, 2.5, true, null, {}], "a": {"x": "caf\u00e9 \ud83d\ude00"}, "e": []})");
  // Member order is insertion order, not sorted.
  Json o = Json::object();
  o["z"] = "\xE2\x82\xAC\n\"";
  o["a"] = 1;
  EXPECT_EQ(dump_wire(o), "{\"z\": \"\\u20ac\\n\\\"\", \"a\": 1}");
}

TEST(JsonText, IndentedFormHasTwoBlanksAndNoFinalLineFeed) {
  Json v = Json::object();
  v["name"] = "\xC3\xA9";
  v["list"] = Json::array({1, Json::object()});
  v["empty"] = Json::array();
  EXPECT_EQ(dump_indented(v),
            "{\n  \"name\": \"\\u00e9\",\n  \"list\": [\n    1,\n    {}\n  ],\n  \"empty\": []\n}");
}

TEST(JsonText, InvalidUtf8InStringsIsReplacedNotThrown) {
  EXPECT_EQ(dump_wire(Json("a\xFF")), "\"a\\ufffd\"");
}

TEST(JsonText, ReaderReportsMalformedText) {
  EXPECT_THROW(parse_json("{\"a\": "), JsonParseError);
  EXPECT_FALSE(try_parse_json("nope").has_value());
  EXPECT_EQ(try_parse_json("[1]")->size(), 1u);
}

TEST(JsonText, LoneSurrogateEscapesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;  // the JSON string literal inside {"k": ...}
    std::string value;
  };
  std::vector<Case> cases = {
      {R"("\ud800")", fffd},
      {R"("a\ud800b")", "a" + fffd + "b"},
      {R"("\udc00")", fffd},
      {R"("\uDBFF\uDBFF")", fffd + fffd},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},               // a proper pair stays
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},  // a lone half, then a pair
      {R"("\udc00\ud800")", fffd + fffd},                      // halves in the wrong order
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800\n")", fffd + "\n"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash: no escape at all
      {R"("\"\ud800\"")", "\"" + fffd + "\""},
      {R"("\u00e9\ud800")", "\xC3\xA9" + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = "{\"k\": " + c.text + ", " + c.text + ": 1}";
    Json v = parse_json(text);
    EXPECT_EQ(v["k"], c.value);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_TRUE(v.contains(c.value)) << "the same in a key";
    auto t = try_parse_json(text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, v);
  }
  // Still malformed: a cut escape, and an escape outside any string.
  EXPECT_THROW(parse_json(R"({"k": "\ud80"})"), JsonParseError);
  EXPECT_THROW(parse_json(R"({"k": "\ud800)"), JsonParseError);
  EXPECT_FALSE(try_parse_json(R"([1, \ud800])").has_value());
}

}  // namespace
}  // namespace velkor
