#include "driver/stream_json.h"

#include <gtest/gtest.h>

#include "agent_fixture.h"

namespace velkor {
namespace {

// The agent with the event stream as its one sink, the lines kept.
class StreamJson : public test::AgentTest {
 protected:
  void use_stream(bool partial) {
    sink = std::make_shared<StreamJsonSink>(
        [this](std::string_view line) {
          lines.emplace_back(line);
          return writable;
        },
        partial);
    agent.events = sink;
  }

  // Every line parsed; each must be printable ASCII and one JSON object.
  std::vector<Json> parsed() const {
    std::vector<Json> out;
    for (const auto& line : lines) {
      for (unsigned char ch : line) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << line;
      out.push_back(parse_json(line));
      EXPECT_TRUE(out.back().is_object()) << line;
    }
    return out;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const Json& j : parsed()) out.push_back(j["type"]);
    return out;
  }

  std::shared_ptr<StreamJsonSink> sink;
  std::vector<std::string> lines;
  bool writable = true;
};

const std::string kAnswer = "The file holds alpha, which was the question.";

// A reply that says something and asks for a call, then the answer.
void script_tool_round(test::ScriptedClient& model) {
  test::ScriptedReply asks{{"Let me ", "look."},
                           {ToolCall{"call_1", "read_file", Json{{"path", "a.txt"}}}},
                           "",
                           false,
                           "tool_calls"};
  model.push(asks);
  model.push(test::ScriptedReply::pieces_of({"The file holds alpha, ", "which was the question."}));
}

TEST_F(StreamJson, ALineForEachPieceCallAndResultOfAToolRound) {
  use_stream(true);
  fake.tools->answers["read_file"] = "alpha\n";
  script_tool_round(model);
  agent.chat("read a.txt");
  std::vector<Json> got = parsed();
  ASSERT_EQ(types(), (std::vector<std::string>{"assistant", "assistant", "tool_use", "tool_result",
                                               "assistant", "assistant"}))
      << ::testing::PrintToString(lines);
  EXPECT_EQ(got[0], (Json{{"type", "assistant"}, {"text", "Let me "}}));
  EXPECT_EQ(got[2], (Json{{"type", "tool_use"},
                          {"id", "call_1"},
                          {"name", "read_file"},
                          {"arguments", {{"path", "a.txt"}}}}));
  EXPECT_EQ(got[3]["id"], "call_1");
  EXPECT_EQ(got[3]["ok"], true);
  EXPECT_EQ(got[3]["output"], "alpha\n");
  EXPECT_TRUE(got[3]["duration_ms"].is_number_integer());
  EXPECT_EQ(got[5]["text"], "which was the question.");
  // Members in the documented order.
  EXPECT_EQ(
      lines[3].rfind(R"({"type": "tool_result", "id": "call_1", "ok": true, "duration_ms": )", 0),
      0u);
  EXPECT_TRUE(sink->ok());
}

TEST_F(StreamJson, WithoutPartsEachReplyIsOneLine) {
  use_stream(false);
  script_tool_round(model);
  agent.chat("read a.txt");
  std::vector<Json> got = parsed();
  ASSERT_EQ(types(),
            (std::vector<std::string>{"assistant", "tool_use", "tool_result", "assistant"}));
  EXPECT_EQ(got[0]["text"], "Let me look.");
  EXPECT_EQ(got[3]["text"], kAnswer);
}

TEST_F(StreamJson, DeclinedAndInterruptedCallsHaveAFailedResult) {
  use_stream(true);
  agent._confirm_destructive = true;  // the scripted asker answers as end of input does
  model.push(test::ScriptedReply::tool("delete_path", Json{{"path", "x"}}, "call_d"));
  model.push(test::ScriptedReply::tool("list_files", Json::object(), "call_l"));
  fake.tools->on_run = [](const std::string&) { throw Interrupted(); };
  EXPECT_THROW(agent.chat("tidy up"), Interrupted);
  std::vector<Json> got = parsed();
  ASSERT_EQ(types(),
            (std::vector<std::string>{"tool_use", "tool_result", "tool_use", "tool_result"}));
  EXPECT_EQ(got[1]["id"], "call_d");
  EXPECT_EQ(got[1]["ok"], false);
  EXPECT_EQ(got[1]["output"], "User declined.");
  EXPECT_EQ(got[1]["duration_ms"], 0);
  EXPECT_EQ(got[3]["id"], "call_l");
  EXPECT_EQ(got[3]["ok"], false);
  EXPECT_EQ(got[3]["output"], "Interrupted by the user.");
}

// Whatever bytes a reply or a tool's output holds, each line is one valid JSON object in ASCII.
TEST_F(StreamJson, AnyBytesGiveValidLines) {
  use_stream(true);
  const std::string nasty = std::string("nul \0 here", 10) + " lone \xed\xa0\x80 surrogate" +
                            " bad \xff\xfe\xc3 bytes \"quotes\" \\back\\ \n\t\r\x1b[2J \u2028 🌍";
  fake.tools->answers["read_file"] = nasty;
  test::ScriptedReply asks{
      {nasty}, {ToolCall{"c\x01", "read_file", Json{{"path", nasty}}}}, "", false, "tool_calls"};
  model.push(asks);
  model.push(test::ScriptedReply::pieces_of({nasty, nasty}));
  agent.chat("go");
  std::vector<Json> got = parsed();
  ASSERT_EQ(got.size(), 5u);
  // What is valid comes back unchanged; what is not is replaced, never dropped or cut short.
  const std::string text = got[0]["text"];
  EXPECT_EQ(text.substr(0, 10), std::string("nul \0 here", 10));
  EXPECT_NE(text.find("\"quotes\" \\back\\ \n\t\r\x1b[2J \u2028 🌍"), std::string::npos);
  EXPECT_NE(text.find("bad \xef\xbf\xbd"), std::string::npos);
  EXPECT_EQ(got[1]["id"], "c\x01");
  EXPECT_EQ(got[2]["output"], text);
}

TEST_F(StreamJson, LongToolOutputIsCutAtTwoThousandCharacters) {
  use_stream(true);
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "é";
  fake.tools->answers["read_file"] = big;
  model.push(test::ScriptedReply::tool("read_file", Json{{"path", "a"}}));
  model.push(test::ScriptedReply::text(kAnswer));
  agent.chat("read");
  std::vector<Json> got = parsed();
  ASSERT_GE(got.size(), 2u);
  const std::string output = got[1]["output"];
  EXPECT_EQ(output, big.substr(0, 4000));  // two bytes each
}

TEST(StreamJsonLines, InitRetryAndResult) {
  StreamInit init{"0b7f2c1e-8d4a-4f3b-9a6e-2c5d7e9f1a3b", "m/x", "openrouter", "/p", {"a", "b"}};
  EXPECT_EQ(dump_wire(stream_init_json(init)),
            R"({"type": "system", "subtype": "init", "session_id": )"
            R"("0b7f2c1e-8d4a-4f3b-9a6e-2c5d7e9f1a3b", "model": "m/x", "provider": "openrouter", )"
            R"("cwd": "/p", "tools": ["a", "b"]})");
  ProviderNotice n;
  n.kind = ProviderNotice::Kind::retrying;
  n.status = 429;
  n.wait_secs = 3;
  n.attempt = 1;
  EXPECT_EQ(dump_wire(stream_retry_json(n)),
            R"({"type": "retry", "status": 429, "wait_ms": 3000, "attempt": 1})");
  n.status = 0;
  n.wait_secs = 0.4375;
  n.attempt = 2;
  EXPECT_EQ(dump_wire(stream_retry_json(n)),
            R"({"type": "retry", "status": null, "wait_ms": 438, "attempt": 2})");
  Json report = Json::object();
  report["reply"] = "hi";
  report["is_error"] = false;
  EXPECT_EQ(dump_wire(stream_result_json(report, "id-1")),
            R"({"type": "result", "reply": "hi", "is_error": false, "session_id": "id-1"})");
}

TEST_F(StreamJson, RetriesAreLinesAndOtherNoticesAreNot) {
  use_stream(true);
  ProviderNotice retry;
  retry.kind = ProviderNotice::Kind::retrying;
  retry.status = 503;
  retry.wait_secs = 0.2;
  retry.attempt = 1;
  ProviderNotice stalled;
  stalled.kind = ProviderNotice::Kind::stalled;
  sink->on(ModelNotice{&retry});
  sink->on(ModelNotice{&stalled});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(parsed()[0],
            (Json{{"type", "retry"}, {"status", 503}, {"wait_ms", 200}, {"attempt", 1}}));
}

TEST_F(StreamJson, AFailedWriteIsRemembered) {
  use_stream(true);
  writable = false;
  sink->write(stream_text_json("x"));
  writable = true;
  sink->write(stream_text_json("y"));
  EXPECT_FALSE(sink->ok());
}

}  // namespace
}  // namespace velkor
