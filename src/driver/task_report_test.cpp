#include "driver/task_report.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(TaskReport, RecorderKeepsEveryCallWithItsOutcome) {
  TaskRecorder rec;
  ToolCall good{"1", "good", Json{{"path", "a"}}}, bad{"2", "bad", Json::object()},
      slow{"3", "slow", Json{{"n", 1}}}, refused{"4", "delete_path", Json{{"path", "x"}}};
  TR ok(true, "ran good"), failed(false, "no");
  rec.on(TurnStarted{"task"});
  rec.on(RoundStarted{1, 15});
  rec.on(ToolFinished{&good, &ok, 0.1});
  rec.on(ToolFinished{&bad, &failed, 0.1});
  rec.on(ToolDenied{&refused, "User declined.", "user", "", ""});
  rec.on(ToolDenied{&refused, "denied by policy: needs approval", "needs approval",
                    "needs approval", ""});
  rec.on(RoundStarted{2, 15});
  rec.on(ToolFinished{&slow, nullptr, 0.5});
  TurnEnded end;
  end.outcome = TurnOutcome::interrupted;
  end.error = "Interrupted";
  end.input_tokens = 120;
  end.output_tokens = 7;
  rec.on(end);

  ASSERT_EQ(rec.calls.size(), 5u);
  ASSERT_EQ(rec.denials.size(), 2u);
  EXPECT_EQ(rec.denials[0].rule, "user");
  EXPECT_EQ(rec.denials[1].rule, "needs approval");
  EXPECT_EQ(rec.denials[1].arguments, Json({{"path", "x"}}));
  EXPECT_EQ(rec.calls[0].name, "good");
  EXPECT_EQ(rec.calls[0].arguments, Json({{"path", "a"}}));
  EXPECT_TRUE(rec.calls[0].ok);
  EXPECT_FALSE(rec.calls[1].ok);
  EXPECT_EQ(rec.calls[2].name, "delete_path");
  EXPECT_FALSE(rec.calls[2].ok);
  EXPECT_EQ(rec.calls[4].name, "slow");
  EXPECT_FALSE(rec.calls[4].ok);
  EXPECT_EQ(rec.rounds, 2);
  EXPECT_EQ(rec.outcome, "interrupted");
  EXPECT_EQ(rec.error, "Interrupted");
  EXPECT_EQ(rec.input_tokens, 120);
  EXPECT_EQ(rec.output_tokens, 7);
}

TEST(TaskReport, ObjectHoldsEveryMemberInOrder) {
  TaskReport r;
  r.reply = "Done.";
  r.tool_calls = {{"read_file", Json{{"path", "x"}}, true}, {"run_command", Json::object(), false}};
  r.denials = {{"run_command", Json{{"command", "rm x"}}, ".velkor/rules.json:3"}};
  r.input_tokens = 120;
  r.output_tokens = 7;
  r.rounds = 2;
  r.duration_ms = 35;
  EXPECT_EQ(dump_wire(task_report_json(r)),
            R"({"reply": "Done.", "is_error": false, "error": null, "outcome": "answered", )"
            R"("tool_calls": [{"name": "read_file", "arguments": {"path": "x"}, "ok": true}, )"
            R"({"name": "run_command", "arguments": {}, "ok": false}], )"
            R"("denials": [{"name": "run_command", "arguments": {"command": "rm x"}, )"
            R"("rule": ".velkor/rules.json:3"}], "input_tokens": 120, )"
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
