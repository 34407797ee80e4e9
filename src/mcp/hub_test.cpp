#include "mcp/hub.h"

#include <gtest/gtest.h>

#include "fake_process_runner.h"
#include "mcp_scripted_server.h"
#include "test_support.h"
#include "tools/builtin_tools.h"

namespace velkor {
namespace {

using test::ScriptedChild;

const char* const kTools = R"({"tools": [
  {"name": "look", "description": "Looks", "inputSchema": {"type": "object"},
   "annotations": {"readOnlyHint": true}},
  {"name": "change", "inputSchema": {"$schema": "x", "type": "object", "properties": {}}},
  {"name": "read_file", "inputSchema": {"type": "object"}},
  {"name": "hidden", "inputSchema": {"type": "object"}}]})";

test::ServerScript tool_server(std::shared_ptr<std::string> tools_json) {
  return test::legacy_server([tools_json](const RpcMessage& m) -> std::vector<std::string> {
    if (m.method == "tools/list") return {rpc_result(m.id, parse_json(*tools_json))};
    if (m.method == "tools/call") {
      Json r = parse_json(R"({"content": [{"type": "text"}]})");
      r["content"][0]["text"] = "ran " + m.params["name"].get<std::string>();
      return {rpc_result(m.id, r)};
    }
    return {};
  });
}

class McpHubTest : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path()};
  test::FakeProcessRunner runner;
  ToolSet set = builtin_tool_set();

  McpServerEntry entry(const std::string& name, double startup = 5) {
    McpServerEntry e;
    e.name = name;
    e.command = "srv";
    e.startup_timeout = startup;
    e.disabled_tools = {"hidden"};
    return e;
  }
  std::shared_ptr<McpHub> hub(std::vector<McpServerEntry> entries) {
    McpHubOptions o;
    o.runner = &runner;
    o.workdir = home.path();
    o.log_path = [this](const std::string& s) { return home / (s + ".log"); };
    return std::make_shared<McpHub>(std::move(entries), o);
  }
};

TEST_F(McpHubTest, AReadyServersToolsBecomeRowsBesideTheBuiltIns) {
  auto tools = std::make_shared<std::string>(kTools);
  test::play(runner.next_child(), tool_server(tools));
  auto h = hub({entry("srv")});
  h->start();
  ASSERT_TRUE(h->wait_settled(10));
  EXPECT_TRUE(h->sync(set).empty());
  const ToolRow* look = set.find("mcp__srv__look");
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(look->tool_class, ToolClass::read_only);
  EXPECT_EQ(look->origin, "mcp:srv");
  EXPECT_EQ(look->display.icon, "🔌");
  EXPECT_EQ(look->display.label, "srv");
  const ToolRow* change = set.find("mcp__srv__change");
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->tool_class, ToolClass::outside);
  const Json schema = change->schema();
  EXPECT_EQ(schema["function"]["name"], "mcp__srv__change");
  EXPECT_FALSE(schema["function"]["parameters"].contains("$schema"));
  EXPECT_FALSE(schema["function"]["description"].get<std::string>().empty());
  // The built-in keeps its name; the server's tool of that name keeps its prefix.
  EXPECT_EQ(set.find("read_file")->origin, "");
  EXPECT_NE(set.find("mcp__srv__read_file"), nullptr);
  EXPECT_EQ(set.find("mcp__srv__hidden"), nullptr);  // disabledTools
  TR r = look->impl(Json::object(), home.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "ran look");
  auto st = h->statuses();
  EXPECT_EQ(st[0].state, McpServerStatus::State::ready);
  EXPECT_EQ(st[0].row_names.size(), 3u);
  EXPECT_EQ(st[0].info.name, "scripted");
}

TEST_F(McpHubTest, AServerSilentAtStartFailsAtItsTimeOutWithOneWarning) {
  ScriptedChild& child = runner.next_child();
  child.say("starting up...", ChildStream::err);
  auto h = hub({entry("mute", 0.6)});
  h->start();
  EXPECT_EQ(h->statuses()[0].state, McpServerStatus::State::starting);  // start did not wait
  ASSERT_TRUE(h->wait_settled(10));
  auto st = h->statuses()[0];
  EXPECT_EQ(st.state, McpServerStatus::State::failed);
  EXPECT_NE(st.error.find("initialize"), std::string::npos) << st.error;
  EXPECT_EQ(st.stderr_tail, std::vector<std::string>{"starting up..."});
  auto warnings = h->sync(set);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("MCP server 'mute' failed to start"), std::string::npos);
  EXPECT_TRUE(h->sync(set).empty());  // said once
}

TEST_F(McpHubTest, AServerThatCrashesInACallIsFailedAndRestartBringsItBack) {
  auto tools = std::make_shared<std::string>(kTools);
  ScriptedChild& first = runner.next_child();
  test::play(first, tool_server(tools));
  first.on_input = [inner = first.on_input](ScriptedChild& c, std::string_view bytes) {
    if (bytes.find("tools/call") != std::string_view::npos) {
      c.status = 139;
      return;
    }
    inner(c, bytes);
  };
  test::play(runner.next_child(), tool_server(tools));
  auto h = hub({entry("srv")});
  h->start();
  ASSERT_TRUE(h->wait_settled(10));
  h->sync(set);
  TR r = set.find("mcp__srv__look")->impl(Json::object(), "");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.data.find("/mcp restart srv"), std::string::npos) << r.data;
  EXPECT_EQ(h->statuses()[0].state, McpServerStatus::State::failed);
  h->sync(set);
  EXPECT_EQ(set.find("mcp__srv__look"), nullptr);  // the model no longer sees its tools
  h->restart("srv");
  ASSERT_TRUE(h->wait_settled(10));
  h->sync(set);
  ASSERT_NE(set.find("mcp__srv__look"), nullptr);
  EXPECT_TRUE(set.find("mcp__srv__look")->impl(Json::object(), "").ok);
  EXPECT_THROW(h->restart("nobody"), McpError);
}

TEST_F(McpHubTest, ARefusedToolIsSetAsideForTheSession) {
  auto tools = std::make_shared<std::string>(kTools);
  test::play(runner.next_child(), tool_server(tools));
  auto h = hub({entry("srv")});
  h->start();
  ASSERT_TRUE(h->wait_settled(10));
  h->sync(set);
  EXPECT_FALSE(h->set_aside_rejected(set, "HTTP 400: rate limited").has_value());
  auto warning = h->set_aside_rejected(
      set, R"(HTTP 400: {"error": "Invalid schema for function 'mcp__srv__change'"})");
  ASSERT_TRUE(warning.has_value());
  EXPECT_NE(warning->find("mcp__srv__change"), std::string::npos);
  EXPECT_EQ(set.find("mcp__srv__change"), nullptr);
  EXPECT_NE(set.find("mcp__srv__look"), nullptr);
  h->disable("srv");
  h->sync(set);
  EXPECT_EQ(set.find("mcp__srv__look"), nullptr);
}

TEST_F(McpHubTest, AListChangeRefreshesTheRows) {
  auto tools = std::make_shared<std::string>(kTools);
  ScriptedChild& child = runner.next_child();
  test::play(child, tool_server(tools));
  auto h = hub({entry("srv")});
  h->start();
  ASSERT_TRUE(h->wait_settled(10));
  h->sync(set);
  *tools = R"({"tools": [{"name": "fresh", "inputSchema": {"type": "object"}}]})";
  child.locked([](ScriptedChild& c) {
    for (int i = 0; i < 3; ++i) c.say(rpc_notification("notifications/tools/list_changed", Json()));
  });
  for (int i = 0; i < 300 && !set.find("mcp__srv__fresh"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    h->sync(set);
  }
  EXPECT_NE(set.find("mcp__srv__fresh"), nullptr);
  EXPECT_EQ(set.find("mcp__srv__look"), nullptr);
  // A burst of changes asks once.
  int lists = 0;
  for (const auto& m : test::written(child)) lists += m.method == "tools/list";
  EXPECT_EQ(lists, 2);
}

TEST_F(McpHubTest, DisabledAndUnapprovedEntriesDoNotStart) {
  McpServerEntry off = entry("off");
  off.disabled = true;
  McpServerEntry project = entry("proj");
  project.scope = McpServerEntry::Scope::project;
  McpHubOptions o;
  o.runner = &runner;
  o.approved = [](const McpServerEntry& e) { return e.scope == McpServerEntry::Scope::user; };
  auto h = std::make_shared<McpHub>(std::vector<McpServerEntry>{off, project}, o);
  h->start();
  auto st = h->statuses();
  EXPECT_EQ(st[0].state, McpServerStatus::State::disabled);
  EXPECT_EQ(st[1].state, McpServerStatus::State::unapproved);
  EXPECT_TRUE(runner.started.empty());
  EXPECT_THROW(h->restart("proj"), McpError);
}

}  // namespace
}  // namespace velkor
