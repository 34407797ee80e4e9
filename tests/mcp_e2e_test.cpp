// Tool servers through the real binary: /mcp and the approval question at a terminal, and a
// one-shot JSON run that lists the calls of a server's tools by their row names.
#include <gtest/gtest.h>

#include "mcp_peers.h"
#include "pty_fixture.h"

namespace velkor::test {
namespace {

class McpEndToEnd : public PtyFixture {
 protected:
  void configure_plain() {
    Json entry = Json::object();
    entry["command"] = "python3";
    entry["args"] = Json::array({mcp_peers_dir() + "/plain_server.py"});
    Json doc = Json::object();
    doc["mcpServers"]["plain"] = entry;
    write_text(home / ".velkor_mcp.json", doc.dump());
  }
  bool configure() {
    McpPeer peer = mcp_peer("legacy", "server-everything");
    if (!peer_installed(peer)) return false;
    Json entry = Json::object();
    entry["command"] = peer.node;
    entry["args"] = Json::array({peer.script, "stdio"});
    Json doc = Json::object();
    doc["mcpServers"]["everything"] = entry;
    write_text(home / ".velkor_mcp.json", doc.dump());
    return true;
  }
};

TEST_F(McpEndToEnd, SlashMcpListsTheServerAndAnUnannotatedToolAsksFirst) {
  configure_plain();
  provider.push(
      FakeResponse::tool_call("mcp__plain__stamp", parse_json(R"({"note": "n42"})"), "call_1"));
  provider.push(FakeResponse::text({"The server stamped the note, as its answer shows."}));
  auto s = start();
  // The server comes up behind the prompt; /mcp shows it once it is ready.
  std::size_t from = s->mark();
  bool ready = false;
  for (int i = 0; i < 40 && !ready; ++i) {
    from = s->mark();
    s->line("/mcp");
    ASSERT_TRUE(s->wait_for("/mcp restart|disable|enable <name>", 20, from)) << s->output();
    ready = s->output().find("ready", from) != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(ready) << s->output();
  const std::string report = s->output().substr(from);
  EXPECT_NE(report.find("legacy 2025-06-18"), std::string::npos) << report;
  EXPECT_NE(report.find("mcp__plain__stamp"), std::string::npos) << report;

  from = s->mark();
  s->line("stamp a note");
  ASSERT_TRUE(s->wait_for("Confirm? [", 20, from)) << s->output();
  EXPECT_NE(s->output().find("MCP tool: ", from), std::string::npos);
  EXPECT_NE(s->output().find("mcp__plain__stamp", from), std::string::npos);
  s->line("y");
  ASSERT_TRUE(s->wait_for("tokens  (", 20, from)) << s->output();
  EXPECT_NE(s->output().find("🔌", from), std::string::npos);
  ASSERT_EQ(provider.request_count(), 2u);
  Json sent = messages(1);
  EXPECT_EQ(sent.back()["role"], "tool");
  EXPECT_EQ(sent.back()["content"], "stamped: n42");
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(McpEndToEnd, AOneShotJsonRunListsTheServersCallsByName) {
  if (!configure()) return;
  provider.push(FakeResponse::tool_call("mcp__everything__echo", parse_json(R"({"message": "hi"})"),
                                        "call_1"));
  provider.push(FakeResponse::text({"The server echoed the message back, exactly as sent."}));
  RunResult r = run({project.path(), "-p", "echo hi", "--output-format", "json", "--no-confirm"},
                    std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  Json report = parse_json(r.out);
  ASSERT_EQ(report["tool_calls"].size(), 1u) << r.out;
  EXPECT_EQ(report["tool_calls"][0]["name"], "mcp__everything__echo");
  EXPECT_EQ(report["tool_calls"][0]["ok"], true);
  // The server was ready for the first request.
  ASSERT_GE(provider.request_count(), 1u);
  bool offered = false;
  const Json first = provider.requests()[0].json();
  for (const auto& t : first["tools"])
    offered = offered || t["function"]["name"] == "mcp__everything__echo";
  EXPECT_TRUE(offered);
}

}  // namespace
}  // namespace velkor::test

namespace velkor::test {
namespace {

TEST_F(McpEndToEnd, VelkorMcpListsAndProbesAtTheShell) {
  configure_plain();
  write_text(project / ".mcp.json",
             R"({"mcpServers": {"gone": {"command": "no-such-server-program"}}})");
  RunResult list = run({"mcp", "list", "--json"}, std::nullopt);
  EXPECT_EQ(list.status, 0) << list.err;
  Json servers = parse_json(list.out)["servers"];
  ASSERT_EQ(servers.size(), 2u) << list.out;
  EXPECT_EQ(servers[0]["name"], "plain");
  EXPECT_EQ(servers[0]["approval"], "user");
  EXPECT_EQ(servers[1]["approval"], "not approved");

  RunResult probe = run({"mcp", "probe", "plain", "--json"}, std::nullopt);
  EXPECT_EQ(probe.status, 0) << probe.err;
  Json report = parse_json(probe.out);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["era"], "legacy");
  EXPECT_EQ(report["tools"], Json::array({"stamp"}));

  RunResult unapproved = run({"mcp", "probe", "gone"}, std::nullopt);
  EXPECT_EQ(unapproved.status, 1);
  EXPECT_NE(unapproved.err.find("not approved"), std::string::npos) << unapproved.err;
  RunResult unknown = run({"mcp", "probe", "nobody"}, std::nullopt);
  EXPECT_EQ(unknown.status, 1);
  RunResult usage = run({"mcp", "probe"}, std::nullopt);
  EXPECT_EQ(usage.status, 2);
}

TEST_F(McpEndToEnd, AProbeOfAServerThatCannotStartFails) {
  write_text(home / ".velkor_mcp.json",
             R"({"mcpServers": {"gone": {"command": "no-such-server-program"}}})");
  RunResult probe = run({"mcp", "probe", "gone", "--json"}, std::nullopt);
  EXPECT_EQ(probe.status, 1);
  Json report = parse_json(probe.out);
  EXPECT_EQ(report["ok"], false);
  EXPECT_NE(report["error"].get<std::string>().find("no-such-server-program"), std::string::npos);
}

}  // namespace
}  // namespace velkor::test
