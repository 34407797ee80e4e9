// The workflow commands in the real program at a terminal: a plan and its status, and the project
// memory written by two /remember runs.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/iso_time.h"
#include "platform/json_text.h"
#include "pty_fixture.h"
#include "test_support.h"

namespace velkor::test {
namespace {

class WorkflowsE2E : public PtyFixture {
 protected:
  // Types `line` and waits for `needle` and then a fresh prompt; the output since the typing.
  std::string run_line(PtySession& s, const std::string& line, const std::string& needle) {
    std::size_t mark = s.mark();
    s.line(line);
    EXPECT_TRUE(s.wait_for(needle, 20, mark)) << s.output().substr(mark);
    EXPECT_TRUE(s.wait_for(kPrompt, 10, s.output().find(needle, mark))) << s.output().substr(mark);
    return s.output().substr(mark);
  }
};

TEST_F(WorkflowsE2E, PlanThenPlanStatusThenRememberTwice) {
  provider.push(FakeResponse::text(
      {"```json\n[{\"id\": 1, \"title\": \"Scaffold\", \"detail\": \"Create the files.\"},",
       " {\"id\": 2, \"title\": \"Test\", \"detail\": \"Run the tests.\"}]\n```"}));
  provider.push(FakeResponse::text({"The project is scaffolded and its tests pass as expected."}));
  provider.push(FakeResponse::text({"- first fact"}));
  provider.push(FakeResponse::text({"- second fact"}));
  auto s = start();

  std::string plan = run_line(*s, "/plan build a tool", "/planstatus to view progress");
  EXPECT_NE(plan.find("Planning"), std::string::npos);
  EXPECT_NE(plan.find("— 2 steps"), std::string::npos);
  EXPECT_NE(plan.find("1.\x1b[0m\x1b[97m Scaffold"), std::string::npos) << plan;
  Json plan_request = provider.requests().at(0).json();
  EXPECT_FALSE(plan_request.contains("tools"));
  ASSERT_EQ(plan_request["messages"].size(), 2u);
  EXPECT_EQ(plan_request["messages"][1]["content"],
            "Break this task into concrete steps: build a tool");

  std::string status = run_line(*s, "/planstatus", "2. Test");
  EXPECT_NE(status.find("Plan Status"), std::string::npos);
  EXPECT_NE(status.find("  0/2"), std::string::npos);

  run_line(*s, "scaffold it", "tokens  (");
  std::string first = run_line(*s, "/remember", "first fact");
  EXPECT_NE(first.find("saved to .velkor_memory"), std::string::npos) << first;
  std::string second = run_line(*s, "/remember", "second fact");
  EXPECT_NE(second.find("Project Memory"), std::string::npos);

  const std::string date = format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d");
  EXPECT_EQ(read_text(project / ".velkor_memory"),
            "[Updated " + date + "]\n- second fact\n\n[Updated " + date + "]\n- first fact");
  // The second distillation saw the conversation, not the plan: the plan is kept apart from it.
  Json remember = provider.requests().at(3).json();
  EXPECT_FALSE(remember.contains("tools"));
  std::string sent = remember["messages"][1]["content"];
  EXPECT_NE(sent.find("\n\nuser: scaffold it\nassistant: The project is scaffolded"),
            std::string::npos)
      << sent;
  EXPECT_EQ(sent.find("build a tool"), std::string::npos);

  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

}  // namespace
}  // namespace velkor::test
