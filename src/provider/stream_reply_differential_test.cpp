// The stream fold reads each event in place; these tests hold it to the fold over a whole JSON
// tree (tests/stream_fold_reference.h) on recorded provider streams and on payloads made to hurt:
// escapes, surrogates, ill-formed UTF-8, deep nesting, repeated names, odd numbers, huge lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/json_text.h"
#include "platform/line_splitter.h"
#include "provider/stream_reply.h"
#include "stream_fold_reference.h"
#include "test_support.h"

namespace velkor {
namespace {

struct Folded {
  std::string text, finish_reason;
  std::vector<ToolCall> calls;
  std::vector<std::string> tokens;
  std::vector<long long> announced;
  bool ended = false;  // a line ended the stream
  bool operator==(const Folded&) const = default;
};

template <class Handle>
Folded fold_lines(const std::vector<std::string>& lines, Handle handle) {
  StreamAccumulator acc;
  Folded f;
  for (const auto& line : lines) {
    if (!handle(
            line, acc, [&](const std::string& t) { f.tokens.push_back(t); },
            [&](long long i) { f.announced.push_back(i); })) {
      f.ended = true;
      break;
    }
  }
  f.text = acc.text;
  f.finish_reason = acc.finish_reason;
  f.calls = finish_tool_calls(acc);
  return f;
}

Folded fold_in_place(const std::vector<std::string>& lines) {
  return fold_lines(lines, [](auto&&... a) { return handle_stream_line(a...); });
}

Folded fold_tree(const std::vector<std::string>& lines) {
  return fold_lines(lines, [](auto&&... a) { return reference::handle_stream_line(a...); });
}

std::vector<std::string> lines_of(std::string_view body) {
  std::vector<std::string> lines;
  LineSplitter splitter;
  std::string block;
  splitter.feed(body, block);
  std::size_t pos = 0;
  std::string_view line;
  while (next_line(block, pos, line)) lines.emplace_back(line);
  std::vector<SplitLine> rest;
  splitter.finish(rest);
  for (auto& l : rest) lines.push_back(std::move(l.text));
  return lines;
}

void expect_same(const std::vector<std::string>& lines, const std::string& why) {
  Folded a = fold_in_place(lines), b = fold_tree(lines);
  EXPECT_EQ(a.text, b.text) << why;
  EXPECT_EQ(a.finish_reason, b.finish_reason) << why;
  EXPECT_EQ(a.calls, b.calls) << why;
  EXPECT_EQ(a.tokens, b.tokens) << why;
  EXPECT_EQ(a.announced, b.announced) << why;
  EXPECT_EQ(a.ended, b.ended) << why;
}

std::string streams_dir() {
  return std::string(VELKOR_SOURCE_DIR) + "/src/provider/testdata/streams";
}

std::vector<std::filesystem::path> recorded_streams() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(streams_dir())) {
    if (e.path().extension() == ".sse") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StreamFoldAgainstTree, RecordedProviderStreamsGiveTheirGoldenReply) {
  auto streams = recorded_streams();
  ASSERT_GE(streams.size(), 6u);
  for (const auto& path : streams) {
    std::string name = path.filename().string();
    std::vector<std::string> lines = lines_of(test::read_text(path.string()));
    expect_same(lines, name);
    Folded got = fold_in_place(lines);
    Json golden =
        parse_json(test::read_text(path.parent_path() / (path.stem().string() + ".golden")));
    EXPECT_EQ(got.text, golden["text"].get<std::string>()) << name;
    EXPECT_EQ(got.finish_reason, golden["finish_reason"].get<std::string>()) << name;
    ASSERT_EQ(got.calls.size(), golden["tool_calls"].size()) << name;
    for (std::size_t i = 0; i < got.calls.size(); ++i) {
      const Json& want = golden["tool_calls"][i];
      EXPECT_EQ(got.calls[i].id, want["id"].get<std::string>()) << name;
      EXPECT_EQ(got.calls[i].name, want["name"].get<std::string>()) << name;
      EXPECT_EQ(got.calls[i].arguments, want["arguments"]) << name;
    }
  }
}

std::string data(const std::string& payload) { return "data: " + payload + "\n"; }

TEST(StreamFoldAgainstTree, AdversarialPayloadsFoldAlike) {
  const std::string deep_array = std::string(200000, '[') + std::string(200000, ']');
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(100000, '}');
    return s;
  }();
  const std::string huge(8 << 20, 'x');
  auto content = [](const std::string& json_string) {
    return "{\"choices\": [{\"delta\": {\"content\": " + json_string + "}}]}";
  };
  auto call = [](const std::string& members) {
    return "{\"choices\": [{\"delta\": {\"tool_calls\": [{" + members + "}]}}]}";
  };
  struct Case {
    std::string line;
    const char* why;
  } cases[] = {
      // Escapes and surrogates.
      {data(content(R"("a\"b\\c\/d\b\f\n\r\t")")), "every one-character escape"},
      {data(content(R"("\u0041\u00e9\u20ac\u0000z")")), "\\u escapes, NUL among them"},
      {data(content(R"("\ud83d\ude00 pair")")), "a surrogate pair"},
      {data(content(R"("\ud83d alone")")), "a lone high half"},
      {data(content(R"("\ude00 alone")")), "a lone low half"},
      {data(content(R"("\ud83d\ud83d\ude00")")), "a high half before a pair"},
      {data(content(R"("\ud83d\u0041")")), "a high half before another escape"},
      {data(content(R"("\ud83d\")")), "a high half before an escaped quote"},
      {data(content(R"("\\ud83d")")), "an escaped backslash before u"},
      {data(content(R"("\x41")")), "an unknown escape"},
      {data(content(R"("\u12")")), "a short \\u escape"},
      {data(content(R"("\uZZZZ")")), "\\u without hex digits"},
      {data(content("\"tab\there\"")), "a raw control character in a string"},
      {data(content("\"\x7f del\"")), "DEL stands as it is"},
      // Ill-formed UTF-8 in the line (decoded before reading).
      {data(content("\"\xff\xfe half \xe2\x82\"")), "ill-formed bytes in a string"},
      {data(content("\"x\"") + "\xc3"), "an ill-formed byte after the payload"},
      {"data:\xc2\x85" + content("\"nel\"") + "\xe2\x80\xa8\n", "Unicode blanks around it"},
      {"\xef\xbb\xbf"
       "data: " +
           content("\"bom\"") + "\n",
       "a byte order mark before data:"},
      {"data: \xef\xbb\xbf" + content("\"bom\"") + "\n", "a byte order mark before the JSON"},
      {"data: \xef\xbb" + content("\"bom\"") + "\n", "half a byte order mark"},
      // Nesting and size.
      {data("{\"x\": " + deep_array + ", " + content("\"after deep\"").substr(1)), "deep arrays"},
      {data("{\"x\": " + deep_object + ", " + content("\"after deep\"").substr(1)), "deep objects"},
      {data(deep_array), "a deep array alone"},
      {data("{\"x\": " + std::string(100000, '[') + "}"), "deep and unclosed"},
      {data(content("\"" + huge + "\"")), "a huge content line"},
      {data(content("\"" + huge + "\\n\"")), "a huge content line with an escape"},
      // Repeated names: the last one counts.
      {data(
           R"({"choices": [{"delta": {"content": "a"}}], "choices": [{"delta": {"content": "b"}}]})"),
       "choices twice"},
      {data(R"({"choices": [{"delta": {"content": "a"}, "delta": {"content": "b"}}]})"),
       "delta twice"},
      {data(R"({"choices": [{"delta": {"content": "a", "content": null}}]})"), "content then null"},
      {data(R"({"choices": [{"finish_reason": "x", "delta": {}, "finish_reason": null}]})"),
       "finish reason then null"},
      {data(R"({"choices": [{"delta": {"content": "a"}}], "choices": 7})"),
       "choices then a number"},
      {data(R"({"ch\u006fices": [{"delta": {"c\u006fntent": "escaped names"}}]})"),
       "escaped member names"},
      {data(call(R"("index": 2, "index": 1, "id": "a", "id": "b")")), "index and id twice"},
      {data(call(R"("function": {"name": "a"}, "function": {"arguments": "{}"})")),
       "function twice"},
      {data(call(R"("function": {"name": "a", "name": "b", "arguments": "1", "arguments": "2"})")),
       "name and arguments twice"},
      // Numbers as indexes.
      {data(call(R"("index": 3.0, "id": "f")")), "a whole float"},
      {data(call(R"("index": 1e2, "id": "e")")), "an exponent"},
      {data(call(R"("index": -0, "id": "z")")), "minus zero"},
      {data(call(R"("index": -0.0, "id": "z")")), "minus zero float"},
      {data(call(R"("index": 2.5, "id": "h")")), "a fraction"},
      {data(call(R"("index": 9223372036854775807, "id": "m")")), "the largest integer"},
      {data(call(R"("index": 9223372036854775808, "id": "u")")), "an unsigned integer"},
      {data(call(R"("index": 18446744073709551615, "id": "u")")), "the largest unsigned"},
      {data(call(R"("index": 18446744073709551616, "id": "o")")), "past unsigned: a float"},
      {data(call(R"("index": -9223372036854775809, "id": "o")")), "below the least integer"},
      {data(call(R"("index": 1e400, "id": "i")")), "an infinite float"},
      {data(call(R"("index": 1e-400, "id": "t")")), "a tiny float"},
      {data(call(R"("index": 8.9e18, "id": "b")")), "a large whole float"},
      {data(call(R"("index": "7", "id": "s")")), "an index as text"},
      {data(call(R"("index": true, "id": "t")")), "an index as boolean"},
      {data(call(R"("index": 01, "id": "l")")), "a leading zero"},
      {data(call(R"("index": 1., "id": "d")")), "a bare decimal point"},
      {data(call(R"("index": .5, "id": "d")")), "no digit before the point"},
      {data(call(R"("index": +1, "id": "p")")), "a plus sign"},
      {data(call(R"("index": -, "id": "m")")), "a minus alone"},
      {data(call(R"("index": 1e, "id": "e")")), "an empty exponent"},
      // Malformed structure.
      {data(R"({"choices": [{"delta": {"content": "a"}}]} x)"), "text after the value"},
      {data(R"({"choices": [{"delta": {"content": "a"},}]})"), "a trailing comma"},
      {data(R"({"choices": [{"delta": {"content": "a"}}])"), "unclosed"},
      {data(R"({"choices": [{"delta": {"content": "a"}}]]})"), "mismatched brackets"},
      {data(R"({"choices" [{"delta": {"content": "a"}}]})"), "no colon"},
      {data(R"({choices: [{"delta": {"content": "a"}}]})"), "an unquoted name"},
      {data("{\"choices\":\v[{\"delta\": {\"content\": \"a\"}}]}"), "a vertical tab between"},
      {data("{\"choices\":\r\n\t [{\"delta\":{\"content\":\"ws\"}}]}"), "JSON blanks between"},
      {data(R"({"choices": [{"delta": {"content": tru}}]})"), "a broken literal"},
      {data(R"({"choices": [{"delta": {"content": "a"}}], "x": [true, false, null, {}, []]})"),
       "literals and empty containers skipped"},
      {data(R"({"choices": [7, {"delta": {"content": "second"}}]})"), "first choice not an object"},
      {data(R"({"choices": [{"delta": {"content": "first"}}, {"delta": {"content": "b"}}]})"),
       "two choices"},
      {data(R"({"choices": [{"delta": {"tool_calls": [7, null, {"index": 1, "id": "x"}, "s"]}}]})"),
       "calls among other values"},
      {data(""), "empty payload"},
      {data(content("\"nul\"") + std::string("\0\0{\"x", 5)), "NUL bytes after the payload"},
      {"data:[DONE]x\n", "not quite done"},
      {"data: [DONE]\n", "done"},
      {"DATA: " + content("\"upper\"") + "\n", "upper-case field name"},
  };
  for (const auto& c : cases) expect_same({c.line}, c.why);
}

// Bytes of recorded payloads changed, dropped and repeated at random (a fixed seed): whatever
// comes out, both folds must agree.
TEST(StreamFoldAgainstTree, MutatedRecordedStreamsFoldAlike) {
  std::vector<std::string> lines;
  for (const auto& path : recorded_streams()) {
    for (auto& line : lines_of(test::read_text(path.string()))) lines.push_back(line);
  }
  const std::string alphabet = "{}[]\":,\\u0dD8ec.-+e \t\x80\xff\xed\xa0";
  std::mt19937 rng(29);
  for (int round = 0; round < 20000; ++round) {
    std::string line = lines[rng() % lines.size()];
    if (line.size() < 2) continue;
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % line.size();
      switch (rng() % 3) {
        case 0:
          line[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          line.erase(at, 1 + rng() % 4);
          break;
        default:
          line.insert(at, line.substr(at, 1 + rng() % 8));
      }
      if (line.empty()) break;
    }
    Folded a = fold_in_place({line}), b = fold_tree({line});
    ASSERT_EQ(a, b) << line;
  }
}

}  // namespace
}  // namespace velkor
