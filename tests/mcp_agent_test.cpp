// The tool servers wired into the agent: rows offered to the model, the approval question, a tool
// the provider refuses, project servers that are not approved.
#include <gtest/gtest.h>

#include "agent/approval.h"
#include "agent_fixture.h"
#include "driver/mcp_setup.h"
#include "fake_process_runner.h"
#include "mcp_scripted_server.h"
#include "platform/files.h"

namespace velkor {
namespace {

const char* const kTools = R"({"tools": [
  {"name": "look", "inputSchema": {"type": "object"}, "annotations": {"readOnlyHint": true}},
  {"name": "change", "inputSchema": {"type": "object", "properties": {"x": {"type": "string"}}}}]})";

class McpAgentTest : public test::AgentTest {
 protected:
  test::FakeProcessRunner runner;
  std::shared_ptr<McpHub> hub;

  void serve(const std::string& config) {
    write_file_atomic(home / ".velkor_mcp.json", config);
    test::play(runner.next_child(),
               test::legacy_server([](const RpcMessage& m) -> std::vector<std::string> {
                 if (m.method == "tools/list") return {rpc_result(m.id, parse_json(kTools))};
                 Json r = parse_json(R"({"content": [{"type": "text"}]})");
                 r["content"][0]["text"] = "did " + m.params["name"].get<std::string>();
                 return {rpc_result(m.id, r)};
               }));
    hub = install_mcp(agent, false, &runner);
    ASSERT_NE(hub, nullptr);
    start_mcp(*hub, true);
  }
  std::string tool_answer(std::size_t i) const {
    std::size_t seen = 0;
    for (const auto& m : agent.messages)
      if (m["role"] == "tool" && seen++ == i) return m["content"].get<std::string>();
    return "";
  }
  static bool offers(const test::SeenRequest& r, const std::string& name) {
    for (const auto& t : r.tools)
      if (t["function"]["name"] == name) return true;
    return false;
  }
};

TEST_F(McpAgentTest, AnUnannotatedToolAsksFirstAndAReadOnlyOneRunsAtOnce) {
  serve(R"({"mcpServers": {"srv": {"command": "srv"}}})");
  model.push(test::ScriptedReply::tool("mcp__srv__look", Json::object(), "a"));
  model.push(test::ScriptedReply::tool("mcp__srv__change", parse_json(R"({"x": "1"})"), "b"));
  model.push(test::ScriptedReply::tool("mcp__srv__change", parse_json(R"({"x": "2"})"), "c"));
  model.push(test::ScriptedReply::text("All done with the tools now, thank you very much."));
  fake.asker->push_line("y");
  fake.asker->push_line("n");
  agent.chat("use the server");
  EXPECT_TRUE(offers(model.requests[0], "mcp__srv__look"));
  EXPECT_EQ(tool_answer(0), "did look");
  EXPECT_EQ(tool_answer(1), "did change");
  EXPECT_EQ(tool_answer(2), "User declined.");
  ASSERT_EQ(fake.asker->questions.size(), 2u);
  EXPECT_NE(fake.asker->questions[0].find("mcp__srv__change"), std::string::npos);
  EXPECT_NE(fake.asker->questions[0].find("MCP tool: "), std::string::npos);
}

// The approval mode and the rules judge a tool server's tools as they judge the others.
TEST_F(McpAgentTest, ModesAndRulesSettleAServerToolLikeAnyOther) {
  serve(R"({"mcpServers": {"srv": {"command": "srv"}}})");
  set_approval(agent, ApprovalMode::never);
  model.push(test::ScriptedReply::tool("mcp__srv__change", Json::object(), "a"));
  model.push(test::ScriptedReply::text("The change was refused, so nothing happened."));
  agent.chat("change it");
  EXPECT_EQ(tool_answer(0), kNeedsApproval);
  EXPECT_TRUE(fake.asker->questions.empty());

  set_approval(agent, ApprovalMode::ask);
  write_file_atomic(home / ".velkor_rules.json",
                    R"({"rules": [{"tool": "mcp__srv__*", "decision": "allow"}]})");
  *agent.rules = load_rule_book(agent.rules->place, TrustStore(kRulesTrustFile));
  agent.messages = Json::array();
  model.push(test::ScriptedReply::tool("mcp__srv__change", Json::object(), "b"));
  model.push(test::ScriptedReply::text("The change went through, as the result shows."));
  agent.chat("change it");
  EXPECT_EQ(tool_answer(0), "did change");
  EXPECT_TRUE(fake.asker->questions.empty());
}

TEST_F(McpAgentTest, NoQuestionWithConfirmationOffOrANeverAskEntry) {
  serve(R"({"mcpServers": {"srv": {"command": "srv", "approval": "never-ask"}}})");
  model.push(test::ScriptedReply::tool("mcp__srv__change", Json::object(), "a"));
  model.push(test::ScriptedReply::text("The change went through, as the result shows."));
  agent.chat("change it");
  EXPECT_EQ(tool_answer(0), "did change");
  EXPECT_TRUE(fake.asker->questions.empty());
}

TEST_F(McpAgentTest, ConfirmationOffRunsUnannotatedToolsWithoutAsking) {
  serve(R"({"mcpServers": {"srv": {"command": "srv"}}})");
  agent._confirm_destructive = false;
  model.push(test::ScriptedReply::tool("mcp__srv__change", Json::object(), "a"));
  model.push(test::ScriptedReply::text("The change went through, as the result shows."));
  agent.chat("change it");
  EXPECT_EQ(tool_answer(0), "did change");
  EXPECT_TRUE(fake.asker->questions.empty());
}

TEST_F(McpAgentTest, AToolTheProviderRefusesIsSetAsideAndTheRequestSentAgain) {
  serve(R"({"mcpServers": {"srv": {"command": "srv"}}})");
  model.push(test::ScriptedReply::failure(
      R"(HTTP 400: {"error": {"message": "Invalid schema for function 'mcp__srv__change'"}})"));
  model.push(test::ScriptedReply::text("Answered without the refused tool, which is fine."));
  TurnResult r = agent.chat("hello");
  EXPECT_EQ(r.outcome, TurnOutcome::answered);
  ASSERT_EQ(model.requests.size(), 2u);
  EXPECT_TRUE(offers(model.requests[0], "mcp__srv__change"));
  EXPECT_FALSE(offers(model.requests[1], "mcp__srv__change"));
  EXPECT_TRUE(offers(model.requests[1], "mcp__srv__look"));
  EXPECT_NE(out.text().find("left out for this session"), std::string::npos) << out.text();
  // Another failure that names no tool still ends the turn.
  model.push(test::ScriptedReply::failure("HTTP 500: busy"));
  EXPECT_EQ(agent.chat("again").outcome, TurnOutcome::failed);
}

TEST_F(McpAgentTest, AProjectServerNotApprovedDoesNotStartWithoutATerminal) {
  write_file_atomic(project / ".mcp.json", R"({"mcpServers": {"proj": {"command": "srv"}}})");
  hub = install_mcp(agent, false, &runner);
  ASSERT_NE(hub, nullptr);
  start_mcp(*hub, true);
  EXPECT_TRUE(runner.started.empty());
  EXPECT_EQ(hub->statuses()[0].state, McpServerStatus::State::unapproved);
  EXPECT_NE(out.text().find("is not approved and was not started"), std::string::npos)
      << out.text();
}

TEST_F(McpAgentTest, ABrokenServerListIsOneWarningNamingTheFile) {
  write_file_atomic(home / ".velkor_mcp.json", "{\"mcpServers\": {");
  EXPECT_EQ(install_mcp(agent, false, &runner), nullptr);
  EXPECT_NE(out.text().find(".velkor_mcp.json: "), std::string::npos) << out.text();
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

TEST_F(McpAgentTest, AProjectServerApprovedAtTheQuestionStartsAndIsNotAskedAgain) {
  write_file_atomic(project / ".mcp.json", R"({"mcpServers": {"proj": {"command": "srv"}}})");
  test::play(runner.next_child(),
             test::legacy_server([](const RpcMessage& m) -> std::vector<std::string> {
               if (m.method == "tools/list") return {rpc_result(m.id, parse_json(kTools))};
               return {};
             }));
  fake.asker->push_line("y");
  hub = install_mcp(agent, true, &runner);
  ASSERT_NE(hub, nullptr);
  start_mcp(*hub, true);
  ASSERT_EQ(fake.asker->questions.size(), 1u);
  EXPECT_NE(fake.asker->questions[0].find("proj"), std::string::npos);
  EXPECT_EQ(hub->statuses()[0].state, McpServerStatus::State::ready);
  EXPECT_TRUE(path_exists(home / ".velkor_mcp_trust.json"));
  hub->shutdown();
  agent.tool_sources.clear();

  // The next session finds the approval; a changed entry is asked about again.
  auto again = install_mcp(agent, true, &runner);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(fake.asker->questions.size(), 1u);
  write_file_atomic(project / ".mcp.json",
                    R"({"mcpServers": {"proj": {"command": "srv", "args": ["--more"]}}})");
  fake.asker->push_line("n");
  auto changed = install_mcp(agent, true, &runner);
  EXPECT_EQ(fake.asker->questions.size(), 2u);
  changed->start();
  EXPECT_EQ(changed->statuses()[0].state, McpServerStatus::State::unapproved);
}

}  // namespace
}  // namespace velkor
