#include "mcp/session.h"

#include <gtest/gtest.h>

#include "fake_process_runner.h"
#include "mcp_scripted_server.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::ScriptedChild;

Json tools_result() {
  return parse_json(R"({"tools": [{"name": "echo", "description": "Echoes",
    "inputSchema": {"type": "object", "properties": {"message": {"type": "string"}}},
    "annotations": {"readOnlyHint": true}},
    {"name": "write", "inputSchema": {"type": "object"},
     "annotations": {"readOnlyHint": true, "destructiveHint": true}}]})");
}

Json text_result(const std::string& text) {
  Json r = Json::object();
  r["content"] = Json::array({Json::object({{"type", "text"}, {"text", text}})});
  return r;
}

class McpSessionTest : public ::testing::Test {
 protected:
  test::TempDir home;
  test::FakeProcessRunner runner;
  McpServerEntry entry = [] {
    McpServerEntry e;
    e.name = "s";
    e.command = "srv";
    return e;
  }();

  std::unique_ptr<McpSession> session() {
    return std::make_unique<McpSession>(
        start_stdio_connection(entry, runner, home.path(), home / "s.log"), false);
  }
  std::string log() { return read_file_bytes(home / "s.log"); }
};

TEST_F(McpSessionTest, AServerThatAnswersDiscoverIsModernAndEveryRequestCarriesTheEnvelope) {
  ScriptedChild& child = runner.next_child();
  test::play(child, [](const RpcMessage& m) -> std::vector<std::string> {
    if (m.method == "server/discover")
      return {rpc_result(m.id, parse_json(R"({"supportedVersions": ["2026-07-28"],
          "capabilities": {}, "_meta": {"io.modelcontextprotocol/serverInfo":
          {"name": "modern-one", "version": "2.4.1"}}})"))};
    if (m.method == "tools/list") return {rpc_result(m.id, tools_result())};
    return {};
  });
  auto s = session();
  s->open(5);
  EXPECT_TRUE(s->info().era.modern);
  EXPECT_EQ(s->info().era.version, "2026-07-28");
  EXPECT_EQ(s->info().name, "modern-one");
  auto tools = s->list_tools(5);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_TRUE(tools[0].read_only);
  EXPECT_FALSE(tools[1].read_only);  // destructive wins over read-only
  auto sent = test::written(child);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& m : sent) {
    EXPECT_EQ(m.params["_meta"]["io.modelcontextprotocol/protocolVersion"], "2026-07-28");
    EXPECT_TRUE(m.params["_meta"]["io.modelcontextprotocol/clientCapabilities"].is_object());
    EXPECT_EQ(m.params["_meta"]["io.modelcontextprotocol/clientInfo"]["name"], "velkor");
  }
  EXPECT_EQ(sent[1].method, "tools/list");
}

TEST_F(McpSessionTest, AnUnsupportedVersionAnswerIsAskedAgainWithAVersionItLists) {
  ScriptedChild& child = runner.next_child();
  auto asked = std::make_shared<int>(0);
  test::play(child, [asked](const RpcMessage& m) -> std::vector<std::string> {
    if (m.method != "server/discover") return {};
    if ((*asked)++ == 0) {
      Json e = parse_json(R"({"jsonrpc": "2.0", "error": {"code": -32022, "message": "Unsupported",
                             "data": {"supported": ["2026-07-28"], "requested": "x"}}})");
      e["id"] = m.id;
      return {e.dump()};
    }
    return {rpc_result(m.id, parse_json(R"({"supportedVersions": ["2026-07-28"]})"))};
  });
  auto s = session();
  s->open(5);
  EXPECT_TRUE(s->info().era.modern);
  EXPECT_EQ(*asked, 2);
}

TEST_F(McpSessionTest, MethodNotFoundOrSilenceMeansTheLegacyHandshake) {
  for (bool silent : {false, true}) {
    ScriptedChild& child = runner.next_child();
    test::play(child, [silent](const RpcMessage& m) -> std::vector<std::string> {
      if (silent && m.method == "server/discover") return {};
      return test::legacy_server([](const RpcMessage& r) -> std::vector<std::string> {
        if (r.method == "tools/list") return {rpc_result(r.id, tools_result())};
        return {};
      })(m);
    });
    auto s = session();
    s->open(1.5);
    EXPECT_FALSE(s->info().era.modern);
    EXPECT_EQ(s->info().era.version, "2025-11-25");
    EXPECT_EQ(s->list_tools(5).size(), 2u);
    auto sent = test::written(child);
    // Unanswered, the discovery is cancelled before the handshake.
    if (silent) {
      ASSERT_GE(sent.size(), 2u);
      EXPECT_EQ(sent[1].method, "notifications/cancelled");
      sent.erase(sent.begin() + 1);
    }
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].method, "initialize");
    EXPECT_EQ(sent[1].params["protocolVersion"], "2025-11-25");
    EXPECT_EQ(sent[1].params["capabilities"], Json::object());  // nothing we do not implement
    EXPECT_EQ(sent[2].method, "notifications/initialized");
    EXPECT_EQ(sent[2].kind, RpcMessage::Kind::notification);
    EXPECT_FALSE(sent[3].params.contains("_meta"));
  }
}

TEST_F(McpSessionTest, AVersionWeDoNotSpeakFailsTheHandshake) {
  ScriptedChild& child = runner.next_child();
  test::play(child, [](const RpcMessage& m) -> std::vector<std::string> {
    if (m.method == "initialize")
      return {rpc_result(m.id, parse_json(R"({"protocolVersion": "1999-01-01"})"))};
    if (m.kind == RpcMessage::Kind::request) return {rpc_error(m.id, -32601, "no")};
    return {};
  });
  auto s = session();
  EXPECT_THROW(
      {
        try {
          s->open(2);
        } catch (const McpError& e) {
          EXPECT_NE(std::string(e.what()).find("1999-01-01"), std::string::npos);
          throw;
        }
      },
      McpError);
}

TEST_F(McpSessionTest, NoiseAroundAnAnswerIsLoggedAndSkipped) {
  ScriptedChild& child = runner.next_child();
  const std::string big(10 << 20, 'x');
  test::play(child, test::legacy_server([&](const RpcMessage& m) -> std::vector<std::string> {
               if (m.method != "tools/call") return {};
               return {"Server listening (not protocol)", "{\"a\": " + std::string(100000, '['),
                       rpc_result(Json(999), text_result("for nobody")), "\xff\xfe not text",
                       rpc_result(m.id, text_result("a\xff" + big))};
             }));
  auto s = session();
  s->open(2);
  McpCallOutput out = s->call_tool("echo", Json::object(), 5, nullptr, true);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text.size(), big.size() + 4);  // the bad byte read as U+FFFD
  EXPECT_TRUE(out.text.starts_with("a\xEF\xBF\xBDxxx"));
  s->close();
  const std::string l = log();
  EXPECT_NE(l.find("not a JSON-RPC message: Server listening"), std::string::npos) << l;
  EXPECT_NE(l.find("too deeply nested"), std::string::npos) << l;
  EXPECT_NE(l.find("dropped an answer for id 999"), std::string::npos) << l;
}

TEST_F(McpSessionTest, CtrlCCancelsAtTheServerAndItsLateAnswerIsDropped) {
  ScriptedChild& child = runner.next_child();
  test::play(child, test::legacy_server([](const RpcMessage& m) -> std::vector<std::string> {
               if (m.method == "tools/call" && m.params["name"] == "slow") {
                 raise_interrupt();  // the user presses Ctrl+C while the call runs
                 return {};
               }
               if (m.method == "tools/call") return {rpc_result(m.id, text_result("quick"))};
               return {};
             }));
  // The cancellation arrives: the server answers the cancelled call all the same.
  auto s = session();
  s->open(2);
  EXPECT_THROW(s->call_tool("slow", Json::object(), 30, nullptr, true), Interrupted);
  auto sent = test::written(child);
  ASSERT_FALSE(sent.empty());
  const RpcMessage& cancel = sent.back();
  EXPECT_EQ(cancel.method, "notifications/cancelled");
  const Json slow_id = sent[sent.size() - 2].id;
  EXPECT_EQ(cancel.params["requestId"], slow_id);
  child.locked([&](ScriptedChild& c) { c.say(rpc_result(slow_id, text_result("late"))); });
  McpCallOutput out = s->call_tool("fast", Json::object(), 5, nullptr, true);
  EXPECT_EQ(out.text, "quick");
}

TEST_F(McpSessionTest, ProgressIsHandedOnAndTheServersRequestsAreAnswered) {
  ScriptedChild& child = runner.next_child();
  test::play(child, test::legacy_server([](const RpcMessage& m) -> std::vector<std::string> {
               if (m.method != "tools/call") return {};
               Json token = m.params["_meta"]["progressToken"];
               Json p1 = Json::object({{"progressToken", token}, {"progress", 1}, {"total", 3}});
               Json other = Json::object({{"progressToken", 12345}, {"progress", 9}});
               return {rpc_notification("notifications/progress", p1),
                       rpc_notification("notifications/progress", other),
                       R"({"jsonrpc": "2.0", "id": "srv-1", "method": "roots/list"})",
                       R"({"jsonrpc": "2.0", "id": "srv-2", "method": "ping"})",
                       rpc_result(m.id, text_result("done"))};
             }));
  auto s = session();
  s->open(2);
  std::vector<Json> progress;
  McpCallOutput out = s->call_tool(
      "work", Json::object(), 5, [&](const Json& p) { progress.push_back(p); }, true);
  EXPECT_EQ(out.text, "done");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["progress"], 1);
  // The answers to the server's own requests follow the call in what was written.
  for (int wait = 0; wait < 100 && test::written(child).size() < 6; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto sent = test::written(child);
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(sent[4].id, "srv-1");
  EXPECT_EQ(sent[4].code, -32601);
  EXPECT_EQ(sent[5].id, "srv-2");
  EXPECT_EQ(sent[5].kind, RpcMessage::Kind::response);
}

TEST_F(McpSessionTest, ToolErrorsNameTheToolAndATimeOutCancels) {
  ScriptedChild& child = runner.next_child();
  test::play(
      child, test::legacy_server([](const RpcMessage& m) -> std::vector<std::string> {
        const std::string name = m.params.value("name", "");
        if (name == "nope") return {rpc_error(m.id, -32602, "Tool nope not found")};
        if (name == "bad")
          return {rpc_result(
              m.id,
              parse_json(
                  R"({"content": [{"type": "text", "text": "MCP error -32602: Tool bad not found"}], "isError": true})"))};
        return {};  // "hang" never answers
      }));
  auto s = session();
  s->open(2);
  McpCallOutput nope = s->call_tool("nope", Json::object(), 5, nullptr, true);
  EXPECT_FALSE(nope.ok);
  EXPECT_NE(nope.text.find("nope"), std::string::npos);
  McpCallOutput bad = s->call_tool("bad", Json::object(), 5, nullptr, true);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("Tool bad not found"), std::string::npos);
  McpCallOutput hang = s->call_tool("hang", Json::object(), 0.2, nullptr, true);
  EXPECT_FALSE(hang.ok);
  EXPECT_NE(hang.text.find("did not answer within"), std::string::npos) << hang.text;
  EXPECT_EQ(test::written(child).back().method, "notifications/cancelled");
}

TEST_F(McpSessionTest, AServerThatDiesMidCallOrAtStartFailsClearly) {
  ScriptedChild& child = runner.next_child();
  test::play(child, test::legacy_server([](const RpcMessage& m) -> std::vector<std::string> {
               if (m.method == "tools/call") {
                 return {"__exit__"};
               }
               return {};
             }));
  child.on_input = [inner = child.on_input](ScriptedChild& c, std::string_view bytes) {
    inner(c, bytes);
    if (!c.lines.empty() && c.lines.back().text == "__exit__") {
      c.lines.pop_back();
      c.status = 1;  // crashes before it answers
    }
  };
  auto s = session();
  s->open(2);
  EXPECT_THROW(s->call_tool("x", Json::object(), 5, nullptr, true), McpError);

  ScriptedChild& dead = runner.next_child();
  dead.status = 127;
  dead.say("node: cannot find module", ChildStream::err);
  auto s2 = session();
  try {
    s2->open(2);
    ADD_FAILURE() << "opened a server that exited";
  } catch (const McpError& e) {
    EXPECT_NE(std::string(e.what()).find("exited"), std::string::npos) << e.what();
  }
  EXPECT_EQ(s2->connection().recent_stderr(), std::vector<std::string>{"node: cannot find module"});
}

TEST(McpServerEnvironment, OnlyTheFewVariablesAndTheEntrysOwnAreGiven) {
  auto env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "PATH") return "/bin";
    if (name == "HOME") return "/h";
    if (name == "OPENAI_API_KEY" || name == "GITHUB_TOKEN") return "secret";
    return std::nullopt;
  };
  EXPECT_EQ(server_environment({{"GITHUB_TOKEN", "given"}, {"HOME", "/other"}}, env),
            (std::vector<std::string>{"PATH=/bin", "GITHUB_TOKEN=given", "HOME=/other"}));
}

}  // namespace
}  // namespace velkor
