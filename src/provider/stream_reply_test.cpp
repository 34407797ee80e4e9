#include "provider/stream_reply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkor {
namespace {

StreamAccumulator fold(const std::vector<std::string>& lines,
                       std::vector<std::string>* tokens = nullptr) {
  StreamAccumulator acc;
  for (const auto& line : lines) {
    if (!handle_stream_line(line, acc, [&](const std::string& t) {
          if (tokens) tokens->push_back(t);
        })) {
      break;
    }
  }
  return acc;
}

std::string content(const std::string& text) {
  return "data: " + Json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n";
}

TEST(StreamReply, LinesThatCarryNoReplyAreIgnored) {
  struct Case {
    std::string line;
    const char* why;
  } cases[] = {
      {"\n", "blank"},
      {"event: message\n", "event line"},
      {": keep-alive\n", "comment"},
      {"id: 7\n", "id line"},
      {"  data-x: {}\n", "not data:"},
      {"data: not json\n", "not JSON"},
      {"data: [1, 2]\n", "not an object"},
      {"data: \"text\"\n", "a string"},
      {"data: {\"choices\": {\"delta\": {\"content\": \"x\"}}}\n", "choices not a list"},
      {"data: {\"choices\": []}\n", "no choice"},
      {"data: {\"choices\": null}\n", "null choices"},
      {"data: {\"choices\": [\"x\"]}\n", "choice not an object"},
      {"data: {\"choices\": [{\"delta\": null}]}\n", "null delta"},
      {"data: {\"choices\": [{\"delta\": \"x\"}]}\n", "delta not an object"},
      {"data: {\"choices\": [{\"delta\": {\"content\": null}}]}\n", "null content"},
      {"data: {\"choices\": [{\"delta\": {\"content\": 5}}]}\n", "content not text"},
      {"data: {\"choices\": [{\"delta\": {\"content\": \"\"}}]}\n", "empty content"},
      {"data: {\"error\": {\"message\": \"overloaded\", \"code\": 502}}\n", "error object"},
      {"data: {\"choices\": [{\"delta\": {\"tool_calls\": {\"index\": 0}}}]}\n",
       "calls not a list"},
      {"data: {\"choices\": [{\"delta\": {\"tool_calls\": [7, null]}}]}\n", "calls not objects"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tokens;
    StreamAccumulator acc = fold({c.line}, &tokens);
    EXPECT_EQ(acc.text, "") << c.why;
    EXPECT_EQ(acc.finish_reason, "stop") << c.why;
    EXPECT_TRUE(acc.calls.empty()) << c.why;
    EXPECT_TRUE(tokens.empty()) << c.why;
  }
}

TEST(StreamReply, ContentFragmentsAreJoinedAndHandedOverInOrder) {
  std::vector<std::string> tokens;
  StreamAccumulator acc =
      fold({content("Hel"), "\r\n", "data:" + content("lo").substr(5, std::string::npos), "\r\n",
            "data: {\"choices\": [{\"delta\": {\"content\": \"\xff!\"}}]}\r",
            "data:   [DONE]  \r\n", content("never")},
           &tokens);
  EXPECT_EQ(acc.text, "Hello\xef\xbf\xbd!");  // invalid UTF-8 became U+FFFD
  EXPECT_EQ(tokens, (std::vector<std::string>{"Hel", "lo", "\xef\xbf\xbd!"}));
}

TEST(StreamReply, DoneEndsTheStream) {
  StreamAccumulator acc;
  EXPECT_TRUE(handle_stream_line("data: {}\n", acc, {}));
  EXPECT_FALSE(handle_stream_line("data: [DONE]\n", acc, {}));
  EXPECT_FALSE(handle_stream_line("data:[DONE]", acc, {}));
}

TEST(StreamReply, LastNonEmptyFinishReasonWins) {
  auto finish = [](const Json& reason) {
    return "data: " +
           Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", reason}}}}}.dump();
  };
  EXPECT_EQ(fold({finish("length"), finish(nullptr), finish("")}).finish_reason, "length");
  EXPECT_EQ(fold({finish("length"), finish("tool_calls")}).finish_reason, "tool_calls");
  EXPECT_EQ(fold({finish(3)}).finish_reason, "stop");
}

std::string call_line(const Json& call) {
  return "data: " + Json{{"choices", {{{"delta", {{"tool_calls", Json::array({call})}}}}}}}.dump();
}

TEST(StreamReply, ToolCallFragmentsAreJoinedPerIndexBeforeParsing) {
  std::vector<long long> opened;
  StreamAccumulator acc;
  std::vector<std::string> lines = {
      call_line({{"index", 1}, {"id", "call_"}, {"function", {{"name", "write_"}}}}),
      call_line(
          {{"index", 1}, {"id", "b"}, {"function", {{"name", "file"}, {"arguments", "{\"pa"}}}}),
      call_line({{"index", 0}, {"function", {{"name", "read_file"}, {"arguments", ""}}}}),
      call_line({{"index", 1}, {"function", {{"arguments", "th\": \"a b"}}}}),
      call_line({{"index", 1}, {"function", {{"arguments", ".txt\", \"n\": 1}"}}}}),
      call_line(
          {{"index", 2}, {"id", nullptr}, {"function", {{"name", "x"}, {"arguments", "[1, 2]"}}}}),
      call_line({{"index", 3}, {"function", {{"name", "y"}, {"arguments", "{broken"}}}}),
      call_line({{"index", nullptr}, {"function", nullptr}}),  // index 0, nothing to add
      call_line({{"index", 4}, {"function", {{"name", nullptr}, {"arguments", nullptr}}}}),
      call_line({{"index", 5.0}, {"function", {{"name", "z"}, {"arguments", "\"text\""}}}}),
  };
  for (const auto& line : lines) {
    handle_stream_line(line, acc, {}, [&](long long i) { opened.push_back(i); });
  }
  EXPECT_EQ(opened, (std::vector<long long>{1, 0, 2, 3, 4, 5}));
  std::vector<ToolCall> calls = finish_tool_calls(acc);
  std::vector<ToolCall> want = {
      {"tc_0", "read_file", Json::object()},
      {"call_b", "write_file", Json{{"path", "a b.txt"}, {"n", 1}}},
      {"tc_2", "x", Json::object(), "not a JSON object"},
      {"tc_3", "y", Json::object(), "not valid JSON (the text may have been cut off)"},
      {"tc_4", "", Json::object()},
      {"tc_5", "z", Json::object(), "not a JSON object"},
  };
  EXPECT_EQ(calls, want);
}

TEST(StreamReply, StalledTextIsCutAtTheLastSentenceEndPastTheMiddle) {
  const std::string M = STALL_MARKER;
  struct Case {
    std::string text, want;
    const char* why;
  } cases[] = {
      {"abcdefghijklm. xyz", "abcdefghijklm." + M, "'. ' at 13 of 18, half 9"},
      {"A.\nbbbbbbbbbb. cc", "A.\nbbbbbbbbbb." + M, "'.\\n' before the half, '. ' past it"},
      {"aaaaaaaaaa.\nbb. c", "aaaaaaaaaa." + M, "both past the half: '.\\n' first"},
      {"aaaaaaaaaaaaaa.\n" + std::string(24, 'b'), "aaaaaaaaaaaaaa.\n" + std::string(24, 'b'),
       "only marks before the half"},
      {"aaaaaaaaa   \nbb", "aaaaaaaaa" + M, "line feed past the half, white space trimmed"},
      {"0123456789. 3456789", "0123456789." + M, "'. ' at 10 of 19, half 9"},
      {"aaaaaaaaaa. bbbbbbbb", "aaaaaaaaaa. bbbbbbbb", "'. ' exactly at the half"},
      {"éééééééé. abcdefghijkl", "éééééééé. abcdefghijkl", "positions count characters"},
      {"no marks at all", "no marks at all", "no mark"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_stalled_text(c.text), c.want) << c.why;
  EXPECT_EQ(M, "\n\n*[response truncated — stalled stream]*");
}

}  // namespace
}  // namespace velkor
