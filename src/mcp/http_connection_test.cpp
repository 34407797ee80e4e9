#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "fake_provider.h"
#include "mcp/jsonrpc.h"
#include "mcp/session.h"
#include "test_support.h"

namespace velkor {
namespace {

using httplib::Request;
using httplib::Response;

// A Streamable HTTP tool server on loopback: legacy sessions at /mcp, /expire (which forgets its
// first session), a modern one at /modern, and broken ones.
class FakeMcpServer {
 public:
  FakeMcpServer() {
    for (const char* path : {"/mcp", "/expire"})
      svr_.Post(path, [this](const Request& q, Response& r) { legacy(q, r); });
    svr_.Post("/modern", [this](const Request& q, Response& r) { modern(q, r); });
    svr_.Delete("/mcp", [this](const Request& q, Response& r) {
      record(q);
      r.status = 200;
    });
    svr_.Post("/500", [](const Request&, Response& r) {
      r.status = 500;
      r.set_content("internal trouble", "text/plain");
    });
    svr_.Post("/html", [](const Request&, Response& r) {
      r.set_content("<html><body>login</body></html>", "text/html");
    });
    svr_.Post("/moved", [](const Request&, Response& r) { r.set_redirect("/mcp", 307); });
    // Connections kept open would hold up stop() for the keep-alive time.
    svr_.set_keep_alive_max_count(1);
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeMcpServer() {
    svr_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  struct Seen {
    std::string method, path, body;
    std::map<std::string, std::string> headers;
  };
  std::vector<Seen> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }
  std::vector<Seen> seen_method(const std::string& rpc_method) {
    std::vector<Seen> out;
    for (auto& s : seen())
      if (read_rpc_message(s.body).method == rpc_method) out.push_back(s);
    return out;
  }

 private:
  void record(const Request& q) {
    Seen s{q.method, q.path, q.body, {}};
    for (const auto& [k, v] : q.headers) s.headers[to_lower(k)] = v;
    std::lock_guard lock(m_);
    seen_.push_back(std::move(s));
  }
  static std::string to_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  void legacy(const Request& q, Response& r) {
    record(q);
    RpcMessage m = read_rpc_message(q.body);
    const std::string session = q.get_header_value("Mcp-Session-Id");
    if (m.method == "initialize") {
      std::lock_guard lock(m_);
      const std::string id = "s" + std::to_string(++sessions_);
      r.set_header("Mcp-Session-Id", id);
      r.set_content(rpc_result(m.id, parse_json(R"({"protocolVersion": "2025-06-18",
                                 "capabilities": {}, "serverInfo": {"name": "web", "version": "3"}})")),
                    "application/json");
      return;
    }
    if (session.empty()) {
      r.status = 400;
      r.set_content(
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Bad Request: No valid session ID provided"}})",
          "application/json");
      return;
    }
    if (q.path == "/expire" && session == "s1") {
      r.status = 404;
      r.set_content(
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"Session not found"}})",
          "application/json");
      return;
    }
    if (m.kind == RpcMessage::Kind::notification) {
      r.status = 202;
      return;
    }
    if (m.method == "tools/list") {
      r.set_content(
          rpc_result(m.id, parse_json(R"({"tools": [{"name": "slow", "inputSchema": {}}]})")),
          "application/json");
      return;
    }
    if (m.method == "tools/call" && m.params["name"] == "cut") {
      // The stream ends after some bytes without an answer and without event ids.
      r.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
        const std::string part = "event: message\ndata: {\"jsonrpc\":";
        sink.write(part.data(), part.size());
        return false;
      });
      return;
    }
    // tools/call: an event stream with a priming event, progress and the answer.
    Json token = m.params["_meta"]["progressToken"];
    std::string body = "id: p0\nretry: 100\ndata: \n\n";
    body += "event: message\ndata: " +
            rpc_notification(
                "notifications/progress",
                Json::object({{"progressToken", token}, {"progress", 50}, {"total", 100}})) +
            "\n\n";
    body +=
        "event: message\ndata: " + std::string(R"({"jsonrpc":"2.0","id":"x","method":"ping"})") +
        "\n\n";
    Json result = parse_json(R"({"content": [{"type": "text", "text": "slow done"}]})");
    body += "event: message\ndata: " + rpc_result(m.id, result) + "\n\n";
    r.set_content(body, "text/event-stream");
  }

  void modern(const Request& q, Response& r) {
    record(q);
    RpcMessage m = read_rpc_message(q.body);
    if (m.method == "server/discover") {
      r.set_content(rpc_result(m.id, parse_json(R"({"supportedVersions": ["2026-07-28"]})")),
                    "application/json");
      return;
    }
    if (q.get_header_value("Mcp-Method") != m.method) {
      r.status = 400;
      r.set_content(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32020,"message":"mismatch"}})",
                    "application/json");
      return;
    }
    Json result = parse_json(
        R"({"content": [{"type": "text", "text": "modern ok"}], "resultType": "complete"})");
    if (m.method == "tools/list") result = parse_json(R"({"tools": []})");
    r.set_content(rpc_result(m.id, result), "application/json");
  }

  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::vector<Seen> seen_;
  int sessions_ = 0;
};

class McpHttpTest : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv no_proxy{"no_proxy", "*"};
  FakeMcpServer server;

  std::unique_ptr<McpSession> session(const std::string& path) {
    McpServerEntry e;
    e.name = "web";
    e.transport = McpServerEntry::Transport::http;
    e.url = server.url(path);
    e.headers = {{"X-Team", "t1"}};
    return std::make_unique<McpSession>(open_http_connection(e, home / "web.log"), true);
  }
};

TEST_F(McpHttpTest, ALegacyServerGetsTheHandshakeAndItsSessionAndStreamedAnswersWork) {
  auto s = session("/mcp");
  s->open(10);
  EXPECT_FALSE(s->info().era.modern);
  EXPECT_EQ(s->info().era.version, "2025-06-18");
  std::vector<Json> progress;
  McpCallOutput out = s->call_tool(
      "slow", Json::object(), 10, [&](const Json& p) { progress.push_back(p); }, false);
  EXPECT_EQ(out.text, "slow done");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["progress"], 50);
  s->close();

  auto calls = server.seen_method("tools/call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].headers["mcp-session-id"], "s1");
  EXPECT_EQ(calls[0].headers["mcp-protocol-version"], "2025-06-18");
  EXPECT_EQ(calls[0].headers["accept"], "application/json, text/event-stream");
  EXPECT_EQ(calls[0].headers["x-team"], "t1");
  EXPECT_EQ(server.seen_method("notifications/initialized").size(), 1u);
  // The server's ping on the stream was answered.
  bool pong = false;
  for (const auto& seen : server.seen()) {
    RpcMessage m = read_rpc_message(seen.body);
    pong = pong || (m.kind == RpcMessage::Kind::response && m.id == "x");
  }
  EXPECT_TRUE(pong);
  auto all = server.seen();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().method, "DELETE");
  EXPECT_EQ(all.back().headers["mcp-session-id"], "s1");
}

TEST_F(McpHttpTest, AnExpiredSessionIsRenewedOnceAndTheRequestSentAgain) {
  auto s = session("/expire");
  s->open(10);
  auto tools = s->list_tools(10);
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(server.seen_method("initialize").size(), 2u);
  auto lists = server.seen_method("tools/list");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[1].headers["mcp-session-id"], "s2");
}

TEST_F(McpHttpTest, AModernServerGetsItsHeadersOnEveryRequest) {
  auto s = session("/modern");
  s->open(10);
  EXPECT_TRUE(s->info().era.modern);
  McpCallOutput out = s->call_tool("echo", Json::object(), 10, nullptr, false);
  EXPECT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, "modern ok");
  auto calls = server.seen_method("tools/call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].headers["mcp-method"], "tools/call");
  EXPECT_EQ(calls[0].headers["mcp-name"], "echo");
  EXPECT_EQ(calls[0].headers["mcp-protocol-version"], "2026-07-28");
  EXPECT_EQ(calls[0].headers.count("mcp-session-id"), 0u);
  EXPECT_EQ(
      read_rpc_message(calls[0].body).params["_meta"]["io.modelcontextprotocol/protocolVersion"],
      "2026-07-28");
}

TEST_F(McpHttpTest, ARedirectIsFollowedAsAPost) {
  auto s = session("/moved");
  s->open(10);
  EXPECT_EQ(s->info().name, "web");
}

TEST_F(McpHttpTest, BrokenServersFailWithAClearMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {"/500", "HTTP 500"},
      {"/html", "text/html"},
  };
  for (const auto& [path, message] : cases) {
    auto s = session(path);
    try {
      s->open(5);
      ADD_FAILURE() << path << " opened";
    } catch (const McpError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << path << ": " << e.what();
    }
  }
  auto s = session("/mcp");
  s->open(5);
  EXPECT_THROW(s->call_tool("cut", Json::object(), 5, nullptr, false), McpError);
}

// A program that ends while a server is starting closes its connection: a server that accepted
// the connection but never answers must not hold the ending up until the start-up time-out.
TEST_F(McpHttpTest, ClosingGivesUpARequestWaitingForAServerThatNeverAnswers) {
  FakeProvider silent;
  FakeResponse never;
  never.send_head = false;
  never.ending = FakeResponse::Ending::stall;
  silent.set_fallback(never);
  silent.start();
  McpServerEntry e;
  e.name = "mute";
  e.transport = McpServerEntry::Transport::http;
  e.url = silent.url();
  std::shared_ptr<Connection> conn = open_http_connection(e, home / "mute.log");
  RequestOptions opts;
  opts.timeout = 600;
  auto waiting = std::async(std::launch::async, [conn, opts] {
    return conn->request("initialize", Json::object(), opts);
  });
  while (silent.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  conn->close();
  // Far below the request's own time-out: only giving up ends it.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiting.get().kind, RpcReply::Kind::closed);
}

}  // namespace
}  // namespace velkor
