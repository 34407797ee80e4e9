#include "driver/task_report.h"

#include <gtest/gtest.h>

#include "platform/interrupt.h"
#include "scripted_client.h"

namespace velkor {
namespace {

// A runner whose answers depend on the tool: fails "bad", is interrupted in "slow".
class Tools : public ToolRunner {
 public:
  TR run(const std::string& name, const Json&, const std::string&) override {
    if (name == "slow") throw Interrupted();
    return TR(name != "bad", "ran " + name);
  }
};

TEST(TaskReport, RecorderKeepsEveryCallWithItsOutcome) {
  RecordingToolRunner tools(std::make_shared<Tools>());
  EXPECT_EQ(tools.run("good", Json{{"path", "a"}}, "/w").data, "ran good");
  EXPECT_FALSE(tools.run("bad", Json::object(), "/w").ok);
  EXPECT_THROW(tools.run("slow", Json{{"n", 1}}, "/w"), Interrupted);
  ASSERT_EQ(tools.calls.size(), 3u);
  EXPECT_EQ(tools.calls[0].name, "good");
  EXPECT_EQ(tools.calls[0].arguments, Json({{"path", "a"}}));
  EXPECT_TRUE(tools.calls[0].ok);
  EXPECT_FALSE(tools.calls[1].ok);
  EXPECT_EQ(tools.calls[2].name, "slow");
  EXPECT_FALSE(tools.calls[2].ok);
}

TEST(TaskReport, CounterCountsFailedCallsToo) {
  auto inner = std::make_shared<test::ScriptedClient>();
  inner->push(test::ScriptedReply::text("one"));
  inner->push(test::ScriptedReply::failure("HTTP 500: boom"));
  CountingModelClient client(inner);
  Settings settings = default_settings();
  EXPECT_EQ(client.complete(Json::array(), nullptr, nullptr, settings).text, "one");
  EXPECT_THROW(client.complete(Json::array(), nullptr, nullptr, settings), ApiError);
  EXPECT_EQ(client.calls, 2);
  EXPECT_EQ(inner->requests.size(), 2u);
}

TEST(TaskReport, ObjectHoldsEveryMemberInOrder) {
  TaskReport r;
  r.reply = "Done.";
  r.tool_calls = {{"read_file", Json{{"path", "x"}}, true}, {"run_command", Json::object(), false}};
  r.input_tokens = 120;
  r.output_tokens = 7;
  r.rounds = 2;
  r.duration_ms = 35;
  EXPECT_EQ(dump_wire(task_report_json(r)),
            R"({"reply": "Done.", "is_error": false, "error": null, "outcome": "answered", )"
            R"("tool_calls": [{"name": "read_file", "arguments": {"path": "x"}, "ok": true}, )"
            R"({"name": "run_command", "arguments": {}, "ok": false}], "input_tokens": 120, )"
            R"("output_tokens": 7, "rounds": 2, "duration_ms": 35})");

  struct Case {
    const char* outcome;
    bool is_error;
  } cases[] = {{"answered", false},
               {"loop_limit", false},
               {"no_task", false},
               {"failed", true},
               {"interrupted", true}};
  for (const auto& tc : cases) {
    TaskReport ending;
    ending.outcome = tc.outcome;
    ending.error = "HTTP 500: boom";
    Json j = task_report_json(ending);
    EXPECT_EQ(j["is_error"], tc.is_error) << tc.outcome;
    EXPECT_EQ(j["error"], tc.is_error ? Json("HTTP 500: boom") : Json()) << tc.outcome;
    EXPECT_EQ(j["outcome"], tc.outcome);
  }
}

}  // namespace
}  // namespace velkor
