// The reference tool servers, really started, driven through the agent with the scripted model:
// every tool of server-everything, the filesystem server's root, the memory server's file kept
// from one process to the next, the same over Streamable HTTP, in both protocol eras.
#include <gtest/gtest.h>

#include <thread>

#include "agent_fixture.h"
#include "driver/mcp_setup.h"
#include "mcp_peers.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace velkor {
namespace {

using test::ScriptedReply;

// Keeps what the turn says of the progress of a running call.
struct ProgressRecorder : EventSink {
  std::vector<std::string> texts;
  void on(const TurnEvent& e) override {
    if (auto* p = std::get_if<ToolProgress>(&e)) texts.emplace_back(p->text);
  }
};

class McpPeersTest : public test::AgentTest {
 protected:
  std::shared_ptr<McpHub> hub;
  std::shared_ptr<ProgressRecorder> progress = std::make_shared<ProgressRecorder>();

  bool connect(const Json& servers) {
    Json doc = Json::object();
    doc["mcpServers"] = servers;
    write_file_atomic(home / ".velkor_mcp.json", doc.dump());
    agent.events = std::make_shared<FanOutSink>(
        std::vector<std::shared_ptr<EventSink>>{agent.events, progress});
    agent._confirm_destructive = false;
    hub = install_mcp(agent, false);
    if (!hub) return false;
    start_mcp(*hub, true);
    sync_tool_sources(agent);
    for (const auto& s : hub->statuses())
      if (s.state != McpServerStatus::State::ready) {
        ADD_FAILURE() << s.name << ": " << state_name(s.state) << " " << s.error;
        return false;
      }
    return true;
  }
  static Json stdio_entry(const test::McpPeer& p, std::vector<std::string> args = {}) {
    Json e = Json::object();
    e["command"] = p.node;
    e["args"] = Json::array({p.script});
    for (auto& a : args) e["args"].push_back(a);
    return e;
  }
  // One call through a whole turn: the model asks for it, then answers.
  std::string call(const std::string& row, const Json& args, bool* ok = nullptr) {
    model.push(ScriptedReply::tool(row, args, "call-" + std::to_string(model.requests.size())));
    model.push(ScriptedReply::text("That is what the tool said, in full detail above."));
    const std::size_t before = agent.messages.size();
    agent.chat("call " + row);
    for (std::size_t i = before; i < agent.messages.size(); ++i) {
      if (agent.messages[i]["role"] != "tool") continue;
      const std::string text = agent.messages[i]["content"].get<std::string>();
      if (ok)
        *ok = text.find("failed") == std::string::npos && text.find("refused") == std::string::npos;
      return text;
    }
    return "";
  }
  // Every tool of server-everything that a client without sampling or elicitation can call.
  void every_tool(const std::string& server) {
    const std::string p = "mcp__" + server + "__";
    EXPECT_EQ(call(p + "echo", parse_json(R"({"message": "hi there"})")), "Echo: hi there");
    EXPECT_NE(call(p + "get-sum", parse_json(R"({"a": 2, "b": 3})")).find("5"), std::string::npos);
    const std::string bad = hub->call(server, "get-sum", parse_json(R"({"a": "two"})")).data;
    EXPECT_FALSE(hub->call(server, "get-sum", parse_json(R"({"a": "two"})")).ok) << bad;
    EXPECT_NE(call(p + "get-tiny-image", Json::object()).find("[image image/png, "),
              std::string::npos);
    EXPECT_NE(
        call(p + "get-resource-links", parse_json(R"({"count": 2})")).find("[resource link: "),
        std::string::npos);
    const std::string structured =
        call(p + "get-structured-content", parse_json(R"({"location": "New York"})"));
    EXPECT_NE(structured.find("temperature"), std::string::npos) << structured;
    TR unknown = hub->call(server, "no-such-tool", Json::object());
    EXPECT_FALSE(unknown.ok);
    EXPECT_NE(unknown.data.find("no-such-tool"), std::string::npos) << unknown.data;
    // The model naming a row that does not exist gets the agent's own answer.
    EXPECT_NE(call(p + "nothing", Json::object()).find("Unknown tool"), std::string::npos);
  }
  // A long operation that Ctrl+C ends: the turn stops at once and the server goes on serving.
  void cancel_long_operation(const std::string& server) {
    const std::string p = "mcp__" + server + "__";
    model.push(ScriptedReply::tool(p + "trigger-long-running-operation",
                                   parse_json(R"({"duration": 30, "steps": 30})"), "long"));
    std::thread presser([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      raise_interrupt();
    });
    EXPECT_THROW(agent.chat("wait for it"), Interrupted);
    presser.join();
    EXPECT_FALSE(progress->texts.empty());
    EXPECT_EQ(agent.messages.back()["content"], "Interrupted by the user.");
    EXPECT_EQ(hub->call(server, "echo", parse_json(R"({"message": "after"})")).data, "Echo: after");
  }
};

class McpRealServers : public McpPeersTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(McpRealServers, EveryToolOfServerEverythingOverStdio) {
  test::McpPeer peer = test::mcp_peer(GetParam(), "server-everything");
  if (!test::peer_installed(peer)) return;
  Json servers = Json::object();
  servers["everything"] = stdio_entry(peer, {"stdio"});
  ASSERT_TRUE(connect(servers));
  EXPECT_EQ(hub->statuses()[0].info.era.modern, GetParam() == "modern");
  every_tool("everything");
  cancel_long_operation("everything");
}

TEST_P(McpRealServers, EveryToolOfServerEverythingOverStreamableHttp) {
  test::McpPeer peer = test::mcp_peer(GetParam(), "server-everything");
  if (!test::peer_installed(peer)) return;
  test::HttpPeer http = test::start_http_peer(peer);
  Json servers = Json::object();
  servers["web"] = Json::object({{"type", "http"}, {"url", http.url()}});
  ASSERT_TRUE(connect(servers));
  EXPECT_EQ(hub->statuses()[0].info.era.modern, GetParam() == "modern");
  every_tool("web");
  cancel_long_operation("web");
}

TEST_P(McpRealServers, TheFilesystemServerWritesInsideItsRootOnly) {
  test::McpPeer peer = test::mcp_peer(GetParam(), "server-filesystem");
  if (!test::peer_installed(peer)) return;
  test::TempDir outside;
  Json servers = Json::object();
  servers["fs"] = stdio_entry(peer, {project.path()});
  ASSERT_TRUE(connect(servers));
  bool ok = false;
  call("mcp__fs__write_file",
       Json::object({{"path", project / "inside.txt"}, {"content", "written by the server"}}), &ok);
  EXPECT_EQ(read_file_bytes(project / "inside.txt"), "written by the server");
  const std::string refused = call(
      "mcp__fs__write_file", Json::object({{"path", outside / "escape.txt"}, {"content", "x"}}));
  EXPECT_FALSE(path_exists(outside / "escape.txt"));
  EXPECT_NE(refused.find("ccess denied"), std::string::npos) << refused;
}

// The memory server has releases of the legacy era only.
TEST_F(McpPeersTest, MemoryWrittenByOneServerProcessIsReadByTheNext) {
  test::McpPeer peer = test::mcp_peer("legacy", "server-memory");
  if (!test::peer_installed(peer)) return;
  Json servers = Json::object();
  servers["memory"] = stdio_entry(peer);
  servers["memory"]["env"] = Json::object({{"MEMORY_FILE_PATH", home / "memory.jsonl"}});
  ASSERT_TRUE(connect(servers));
  call("mcp__memory__create_entities", parse_json(R"({"entities": [{"name": "Velkor",
       "entityType": "program", "observations": ["talks to tool servers"]}]})"));
  hub->restart("memory");  // a new process
  ASSERT_TRUE(hub->wait_settled(30));
  sync_tool_sources(agent);
  const std::string graph = call("mcp__memory__read_graph", Json::object());
  EXPECT_NE(graph.find("talks to tool servers"), std::string::npos) << graph;
}

INSTANTIATE_TEST_SUITE_P(Eras, McpRealServers, ::testing::Values("legacy", "modern"));

}  // namespace
}  // namespace velkor
