#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json_text.h"

namespace velkor {
namespace {

TEST(JsonReader, AcceptsExactlyWhatTheTreeParserAccepts) {
  const std::string deep_ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string too_deep = "[" + deep_ok + "]";
  const char* texts[] = {"{}",
                         "[]",
                         " {\"a\": [1, -2.5e+3, true, false, null, \"x\"]} ",
                         "\"s\"",
                         "0",
                         "-0",
                         "1E5",
                         "\xEF\xBB\xBF{}",
                         "\xEF\xBB{}",
                         "",
                         " ",
                         "{",
                         "}",
                         "[1,]",
                         "{\"a\":1,}",
                         "{\"a\" 1}",
                         "{a:1}",
                         "01",
                         "1.",
                         ".5",
                         "+1",
                         "-",
                         "1e",
                         "1e+",
                         "tru",
                         "nul",
                         "[1 2]",
                         "{} {}",
                         "\"\\x\"",
                         "\"\\u12g4\"",
                         "\"a\tb\"",
                         "\"\x7f\"",
                         "\"\\ud800\"",
                         "\"\\udc00\\ud800\"",
                         "[1e400]",
                         "[-1e400]",
                         "[1e-400]",
                         "[18446744073709551616]",
                         "{\"a\":\v1}",
                         "[\"\xff\"]",
                         "[\"\xed\xa0\x80\"]",
                         "\"\\u0000\"",
                         "[[[]]]]",
                         "[{]}",
                         "{\"a\":{\"b\":[{}]}}"};
  for (std::string_view t : texts) {
    EXPECT_EQ(JsonReader(t).valid(), try_parse_json(t).has_value()) << t;
  }
  // A NUL byte is never JSON, not even after a whole value.
  for (std::string_view t : {std::string_view("{}\0", 3), std::string_view("{}\0garbage]", 11),
                             std::string_view("\0{}", 3), std::string_view("[\"a\0\"]", 6)}) {
    EXPECT_FALSE(JsonReader(t).valid());
    EXPECT_FALSE(try_parse_json(t).has_value());
  }
  EXPECT_TRUE(JsonReader(deep_ok).valid());
  EXPECT_FALSE(JsonReader(too_deep).valid());
  EXPECT_FALSE(try_parse_json(too_deep).has_value());
  EXPECT_THROW(parse_json("{\"a\": " + too_deep + ", \"b\": 1}"), JsonParseError);
}

TEST(JsonReader, DecodesStringsAsTheTreeParserDoes) {
  const char* strings[] = {R"("plain")",
                           R"("a\"b\\c\/d\b\f\n\r\t")",
                           R"("\u00e9\u20AC")",
                           R"("\ud83d\ude00")",
                           R"("\ud83d x")",
                           R"("\ude00")",
                           R"("\ud83d\ud83d\ude00")",
                           R"("\u0000")",
                           "\"caf\xc3\xa9\""};
  for (std::string_view s : strings) {
    JsonReader r(s);
    std::string_view got;
    ASSERT_TRUE(r.read_string(got)) << s;
    EXPECT_EQ(got, parse_json(s).get<std::string>()) << s;
    std::string appended = "<";
    JsonReader again(s);
    ASSERT_TRUE(again.append_string(appended));
    EXPECT_EQ(appended, "<" + parse_json(s).get<std::string>()) << s;
  }
}

TEST(JsonReader, WalksObjectsAndArraysAndSeeksBack) {
  JsonReader r(R"( {"a": [1, {"x": "y"}, "z"], "b\u0021": null, "c": "last"} )");
  ASSERT_TRUE(r.valid());
  ASSERT_EQ(r.peek(), JsonReader::Type::object);
  ASSERT_TRUE(r.begin_object());
  std::string_view key;
  ASSERT_TRUE(r.next_key(key));
  EXPECT_EQ(key, "a");
  std::size_t array_at = r.pos();
  EXPECT_TRUE(r.skip());
  ASSERT_TRUE(r.next_key(key));
  EXPECT_EQ(key, "b!");
  EXPECT_EQ(r.peek(), JsonReader::Type::null);
  EXPECT_TRUE(r.skip());
  ASSERT_TRUE(r.next_key(key));
  std::string_view value;
  ASSERT_TRUE(r.read_string(value));
  EXPECT_EQ(value, "last");
  EXPECT_FALSE(r.next_key(key));
  EXPECT_FALSE(r.failed());

  r.seek(array_at);
  ASSERT_TRUE(r.begin_array());
  std::vector<JsonReader::Type> types;
  while (r.next_element()) {
    types.push_back(r.peek());
    r.skip();
  }
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(types,
            (std::vector<JsonReader::Type>{JsonReader::Type::number, JsonReader::Type::object,
                                           JsonReader::Type::string}));
}

TEST(JsonReader, MalformedTextFailsAndStaysFailed) {
  JsonReader r(R"({"a": 1 "b": 2})");
  ASSERT_TRUE(r.begin_object());
  std::string_view key;
  ASSERT_TRUE(r.next_key(key));
  ASSERT_TRUE(r.skip());
  EXPECT_FALSE(r.next_key(key));
  EXPECT_TRUE(r.failed());
  EXPECT_FALSE(r.skip());
  EXPECT_EQ(r.peek(), JsonReader::Type::none);
}

}  // namespace
}  // namespace velkor
