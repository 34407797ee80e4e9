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

}  // namespace
}  // namespace velkor
