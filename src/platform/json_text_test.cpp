#include "platform/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/text.h"

namespace velkor {
namespace {

TEST(JsonText, WireFormUsesSpacedSeparatorsAndAsciiEscapes) {
  Json v = Json::parse(
      R"({"b": [1, 2.5, true, null, {}], "a": {"x": "caf\u00e9 \ud83d\ude00"}, "e": []})");
  EXPECT_EQ(dump_wire(v),
            R"({"b": [1, 2.5, true, null, {}], "a": {"x": "caf\u00e9 \ud83d\ude00"}, "e": []})");
  // Member order is insertion order, not sorted.
  Json o = Json::object();
  // The first three bytes are the one character U+20AC and become a single escape, while the line
  // feed and the quote get their short forms.
  o["z"] = "\xE2\x82\xAC\n\"";
  o["a"] = 1;
  EXPECT_EQ(dump_wire(o), "{\"z\": \"\\u20ac\\n\\\"\", \"a\": 1}");
}

// Strings are scanned a word at a time: every character that needs an escape is found wherever
// it stands in its word and however many come together, as the library's own writer finds it.
TEST(JsonText, EscapesAreFoundAtEveryPlaceInAWord) {
  const std::string specials[] = {
      "\n", "\"", "\\", std::string(1, '\0'), "\x1f", "\x7f", "\xC3\xA9", "\xF0\x9F\x98\x80", " "};
  for (const auto& special : specials) {
    for (std::size_t at = 0; at < 17; ++at) {
      for (std::size_t run = 1; run <= 3; ++run) {
        std::string text(at, 'a');
        for (std::size_t k = 0; k < run; ++k) text += special;
        text += std::string(at % 9, 'z');
        SCOPED_TRACE(testing::Message() << "at " << at << " run " << run);
        EXPECT_EQ(dump_wire(Json(text)), Json(text).dump(-1, ' ', true));
      }
    }
  }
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
  // The fast writer gives up at 0xFF and takes back what it had appended; the library then writes
  // the whole string, "a" included.
  EXPECT_EQ(dump_wire(Json("a\xFF")), "\"a\\ufffd\"");
}

// The library's writer, one value at a time, with the wire form's spaced separators.
std::string reference_wire(const Json& v) {
  const auto scalar = [](const Json& x) {
    return x.dump(-1, ' ', true, Json::error_handler_t::replace);
  };
  if (!v.is_object() && !v.is_array()) return scalar(v);
  std::string out = v.is_object() ? "{" : "[";
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it != v.begin()) out += ", ";
    // Wrapping the key in a Json value gets it quoted and escaped like any other string.
    if (v.is_object()) out += scalar(Json(it.key())) + ": ";
    out += reference_wire(it.value());
  }
  return out + (v.is_object() ? "}" : "]");
}

TEST(JsonText, BothFormsWriteWhatTheLibraryWrites) {
  std::string controls;
  for (int b = 0; b < 0x20; ++b) controls += static_cast<char>(b);
  controls += "\x7F\"\\/";
  // Covers the edges of the UTF-8 check: the first and last characters that need a surrogate pair,
  // then overlong, surrogate, out-of-range and cut sequences. The last string has a valid pair
  // before its bad byte, so escapes already written must be undone.
  const std::string strings[] = {
      "",
      "plain text",
      controls,
      "caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBF",
      "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",
      "\xFF",
      "a\xC0\x80z",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "cut \xE2\x82",
      "\xE2\x82z\xC3",
      "\x80 lone continuation",
      "ok \xF0\x9F\x98\x80 then bad \xF5",
  };
  Json all = Json::array();
  Json keyed = Json::object();
  for (const auto& s : strings) {
    SCOPED_TRACE(testing::PrintToString(s));
    Json v(s);
    EXPECT_EQ(dump_wire(v), v.dump(-1, ' ', true, Json::error_handler_t::replace));
    all.push_back(s);
    // Keys take the same path as string values, so they need the same cases.
    keyed[s] = Json::array({s});
  }
  Json mixed = Json::object();
  // The two integer limits take 20 characters each, the longest the digit buffer has to hold; the
  // fractional values go to the library's writer.
  mixed["numbers"] = Json::array({0, -7, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::uint64_t>::max(), 2.5, 1e300, -0.0});
  mixed["flags"] = Json::array({true, false, nullptr});
  mixed["nested"] = Json::array({Json::object(), Json::array(), Json::array({Json::array({1})}),
                                 Json{{"a", Json::object()}}});
  mixed["strings"] = all;
  mixed["keys"] = keyed;
  EXPECT_EQ(dump_wire(mixed), reference_wire(mixed));
  EXPECT_EQ(dump_indented(mixed), mixed.dump(2, ' ', true, Json::error_handler_t::replace));

  // One level deep: what the value looks like as a member of an indented object.
  Json holder{{"k", mixed}};
  std::string inside = holder.dump(2, ' ', true, Json::error_handler_t::replace);
  std::string out = "before ";
  append_indented(out, mixed, 1);
  // The holder puts 9 characters before the value ("{", a line feed, two blanks, "\"k\": ") and 2
  // after it (a line feed and "}"), so 11 are taken off the length.
  EXPECT_EQ(out, "before " + inside.substr(9, inside.size() - 11));
}

TEST(JsonText, ReaderReportsMalformedText) {
  EXPECT_THROW(parse_json("{\"a\": "), JsonParseError);
  EXPECT_FALSE(try_parse_json("nope").has_value());
  EXPECT_EQ(try_parse_json("[1]")->size(), 1u);
}

// Text from outside may nest without end; the reader refuses it with a clear message instead of
// running out of stack in a later copy, comparison or write of the value.
TEST(JsonText, NestingDeeperThanTheLimitIsAParseError) {
  const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const Case deep[] = {
      {"arrays", nested(100000, "[", "]")},
      {"objects", nested(100000, "{\"k\": ", "}")},
      {"mixed", nested(50000, "[{\"k\": ", "}]")},
      {"unclosed", std::string(100000, '[')},
      {"one past the limit", nested(kMaxJsonDepth + 1, "[", "]")},
  };
  for (const auto& c : deep) {
    SCOPED_TRACE(c.name);
    try {
      parse_json(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const JsonParseError& e) {
      EXPECT_NE(std::string(e.what()).find("too deeply nested"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(try_parse_json(c.text).has_value());
  }
  // Brackets inside strings are text, and the limit itself is allowed.
  EXPECT_EQ(
      parse_json("[\"" + std::string(100000, '[') + "\"]")[0].get_ref<const std::string&>().size(),
      100000u);
  Json at_limit = parse_json(nested(kMaxJsonDepth, "[", "]"));
  EXPECT_TRUE(at_limit.is_array());
}

// A reader of pieces that hands over at most `step` bytes at a time.
JsonPieceReader pieces_of(const std::string& text, std::size_t step) {
  auto at = std::make_shared<std::size_t>(0);
  return [text, step, at](char* buf, std::size_t n) {
    std::size_t k = std::min({n, step, text.size() - *at});
    std::memcpy(buf, text.data() + *at, k);
    *at += k;
    return k;
  };
}

// Read piece by piece, cut anywhere (inside a UTF-8 sequence, an escape, a surrogate pair), a text
// gives what it gives read whole after its undecodable bytes became U+FFFD.
TEST(JsonText, PiecesGiveWhatTheWholeTextGives) {
  const std::string texts[] = {
      R"({"a": [1, 2.5, true, null], "b": {"c": "d"}})",
      "{\"caf\xC3\xA9\": \"\xF0\x9F\x98\x80 \xE2\x82\xAC\"}",
      "[\"bad \xFF bytes \xE2\x82 cut \xF0\x9F\"]",
      R"(["\ud800", "\ud83d\ude00", "\\ud800", "\"\udc00\"", "a\ud800\ud800\udc00b"])",
      R"({"\\": "\\\\", "q": "\"", "u": "\u00e9"})",
      "[" + std::string(200000, ' ') + "\"long\"]",
  };
  for (const auto& text : texts) {
    const Json whole = parse_json(decode_utf8_lossy(text));
    for (std::size_t step : {1, 2, 3, 5, 7, 13, 65536}) {
      SCOPED_TRACE(text.substr(0, 40) + " in pieces of " + std::to_string(step));
      EXPECT_EQ(parse_json_pieces(pieces_of(text, step)), whole);
    }
  }
  for (const std::string& bad :
       {std::string(), std::string("{\"a\": "), std::string("[1] x"), std::string(600, '[')}) {
    SCOPED_TRACE(bad.substr(0, 20));
    EXPECT_THROW(parse_json_pieces(pieces_of(bad, 3)), JsonParseError);
  }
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
    // Uses the literal both as a value and as a key, since mending applies to any string in the
    // text.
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
  // The escape is complete and gets mended, but the string and the object are never closed.
  EXPECT_THROW(parse_json(R"({"k": "\ud800)"), JsonParseError);
  // Outside a string the mending leaves the escape alone, so the reader meets it and refuses the
  // text.
  EXPECT_FALSE(try_parse_json(R"([1, \ud800])").has_value());
}

}  // namespace
}  // namespace velkor
