#include "agent/agent.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "agent/context.h"
#include "fake_provider.h"
#include "platform/interrupt.h"
#include "platform/settings.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

Json msg(const std::string& role, const Json& content) {
  Json m = Json::object();
  m["role"] = role;
  m["content"] = content;
  return m;
}

TEST(Context, EstimateCountsContentCharactersOnly) {
  Json list = Json::array({msg("user", "abcd"), msg("assistant", nullptr), Json{{"role", "tool"}},
                           msg("user", "h\xC3\xA9llo!!!")});
  EXPECT_EQ(_estimate_tokens(list), 3);
}

TEST(Context, PruningCutsLongToolResultsOnlyPastThreeQuarters) {
  const std::string big(768000, 'u');
  Json under =
      Json::array({msg("user", std::string(767399, 'u')), msg("tool", std::string(600, 't'))});
  EXPECT_EQ(_prune_if_needed(under), under);
  Json over =
      Json::array({msg("user", big), msg("tool", std::string(500, 'a')),
                   msg("tool", std::string(501, 'b')), msg("assistant", std::string(900, 'c'))});
  over[2]["tool_call_id"] = "t1";
  Json pruned = _prune_if_needed(over);
  EXPECT_EQ(pruned[1]["content"], std::string(500, 'a'));
  EXPECT_EQ(pruned[2]["content"], std::string(200, 'b') + "\n...[pruned]");
  EXPECT_EQ(pruned[2]["tool_call_id"], "t1");
  EXPECT_EQ(pruned[3]["content"], std::string(900, 'c'));
  EXPECT_EQ(over[2]["content"], std::string(501, 'b'));  // the original list is untouched
}

class AgentTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_text(home / ".velkor_keys", R"({"openrouter": "k"})");
    provider.start();
  }
  test::TempDir home, project;
  test::ScopedEnv home_env{"HOME", home.path()};
  test::ScopedEnv cols_env{"COLUMNS", "100"};
  FakeProvider provider;
  test::ScopedEnv url_env{"VELKOR_API_URL", std::nullopt};
  void point_at_provider() { setenv("VELKOR_API_URL", provider.url().c_str(), 1); }
};

TEST_F(AgentTurn, EmptyReplyPrintsOnlyTheContextBarAndKeepsAnEmptyAnswer) {
  point_at_provider();
  provider.push(FakeResponse::stream({FakeResponse::finish("stop")}));
  Agent agent(project.path());
  CaptureOutput out;
  agent.chat("hi");
  EXPECT_EQ(out.text().find(" ◈ Velkor "), std::string::npos);
  EXPECT_NE(out.text().find("  ctx "), std::string::npos);
  ASSERT_EQ(agent.messages.size(), 2u);
  EXPECT_EQ(agent.messages[1], msg("assistant", ""));
  EXPECT_EQ(agent.total_turns, 1);
}

TEST_F(AgentTurn, ContextBarIsFullAndRedPastTheWindow) {
  point_at_provider();
  provider.push(FakeResponse::text({"A reply that is long enough to pass without a nudge."}));
  Agent agent(project.path());
  agent.messages.push_back(msg("user", std::string(1100000, 'x')));
  CaptureOutput out;
  agent.chat("more");
  EXPECT_NE(out.text().find(prog_bar(1.0, 20, bRED, bBLK)), std::string::npos);
  EXPECT_NE(out.text().find("tokens  (100%)"), std::string::npos);
}

TEST_F(AgentTurn, FiftyToolRoundsEndWithTheLoopLimitAndNoAnswer) {
  point_at_provider();
  for (int i = 0; i < MAX_LOOPS; ++i)
    provider.push(FakeResponse::tool_call("list_files", Json::object(), "c" + std::to_string(i)));
  Agent agent(project.path());
  CaptureOutput out;
  agent.chat("loop forever");
  EXPECT_NE(out.text().find("Reached max loop depth (50)"), std::string::npos);
  EXPECT_EQ(provider.request_count(), 50u);
  EXPECT_EQ(agent.total_tools, 50);
  EXPECT_EQ(agent.messages.back()["role"], "tool");
}

TEST_F(AgentTurn, CtrlCDuringAToolAnswersEveryCallOfTheRound) {
  point_at_provider();
  test::write_text(project / "a.txt", "A");
  provider.push(FakeResponse::stream({
      FakeResponse::tool_call_delta(0, "c0", "read_file", "{\"path\": \"a.txt\"}"),
      FakeResponse::tool_call_delta(1, "c1", "run_command", "{\"command\": \"sleep 20\"}"),
      FakeResponse::tool_call_delta(2, "c2", "read_file", "{\"path\": \"a.txt\"}"),
      FakeResponse::finish("tool_calls"),
  }));
  Agent agent(project.path());
  install_interrupt_handlers();
  std::thread ctrl_c([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    kill(getpid(), SIGINT);
  });
  CaptureOutput out;
  EXPECT_THROW(agent.chat("go"), Interrupted);
  ctrl_c.join();
  take_interrupt();
  ASSERT_EQ(agent.messages.size(), 5u);
  EXPECT_EQ(agent.messages[1]["tool_calls"].size(), 3u);
  EXPECT_EQ(agent.messages[2]["content"], "A");
  EXPECT_EQ(agent.messages[3]["content"], "Interrupted by the user.");
  EXPECT_EQ(agent.messages[4]["content"], "Interrupted by the user.");
  EXPECT_EQ(agent.messages[4]["tool_call_id"], "c2");
  EXPECT_NE(out.text().find("interrupted"), std::string::npos);
}

TEST_F(AgentTurn, SwitchedOffConfirmationAnswersYesWithoutAsking) {
  Agent agent(project.path());
  agent._confirm_destructive = false;
  EXPECT_TRUE(agent._confirm("delete_path", Json{{"path", "x"}}));
}

}  // namespace
}  // namespace velkor
