// The cost of a call of a stdio tool server's tool through this client, beyond the server's own
// time: server-everything's `echo` called through the hub (JSON-RPC writing, the reader thread,
// the hand-over to the waiting thread, result conversion and capping) against the same request
// written to the same kind of server process and its answer line read back directly.
//
//   mcp_call_bench [calls=2000]
//
// Prints the median and the 90th percentile of both and their difference (goal: at most 2 ms).
// Needs the peers that ./test.sh installs (tools/npm-peers.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mcp/hub.h"
#include "mcp/jsonrpc.h"
#include "platform/child.h"
#include "platform/files.h"
#include "platform/process.h"

using namespace velkor;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

const std::string kScript = std::string(VELKOR_SOURCE_DIR) +
                            "/tests/mcp/legacy/node_modules/@modelcontextprotocol/"
                            "server-everything/dist/index.js";

// The server spoken to by hand: the handshake, then each request written and its line read.
std::vector<double> direct_calls(int calls) {
  ChildOptions o;
  o.argv = {find_program("node"), kScript, "stdio"};
  o.stderr_to = StderrTo::discard;
  auto child = start_child(o);
  auto ask = [&](long long id, const std::string& method, const Json& params) {
    child->write(rpc_request(id, method, params) + "\n");
    while (auto line = child->take_line(30))
      if (our_request_id(read_rpc_message(line->text).id) == id) return;
  };
  ask(1, "initialize", parse_json(R"({"protocolVersion": "2025-11-25", "capabilities": {},
                     "clientInfo": {"name": "bench", "version": "1"}})"));
  child->write(rpc_notification("notifications/initialized", Json()) + "\n");
  const Json params = parse_json(R"({"name": "echo", "arguments": {"message": "bench"}})");
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    auto t0 = Clock::now();
    ask(100 + i, "tools/call", params);
    times.push_back(ms_since(t0));
  }
  child->end(2);
  return times;
}

std::vector<double> client_calls(int calls) {
  McpServerEntry e;
  e.name = "everything";
  e.command = find_program("node");
  e.args = {kScript, "stdio"};
  McpHubOptions o;
  o.log_path = [](const std::string&) { return std::string(); };
  auto hub = std::make_shared<McpHub>(std::vector<McpServerEntry>{e}, o);
  hub->start();
  hub->wait_settled(60);
  const Json args = parse_json(R"({"message": "bench"})");
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    auto t0 = Clock::now();
    TR r = hub->call("everything", "echo", args);
    times.push_back(ms_since(t0));
    if (!r.ok) {
      std::fprintf(stderr, "mcp_call_bench: the call failed: %s\n", r.data.c_str());
      std::exit(1);
    }
  }
  hub->shutdown();
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (!path_exists(kScript) || find_program("node").empty()) {
    std::fprintf(stderr,
                 "mcp_call_bench: %s or node is missing; run tools/npm-peers.sh tests/mcp/legacy\n",
                 kScript.c_str());
    return 1;
  }
  // Warm both paths first (the server's JIT, the page cache).
  direct_calls(200);
  const std::vector<double> direct = direct_calls(calls);
  const std::vector<double> client = client_calls(calls);
  const double d50 = percentile(direct, 0.5), c50 = percentile(client, 0.5);
  const double d90 = percentile(direct, 0.9), c90 = percentile(client, 0.9);
  std::printf("echo calls: %d each\n", calls);
  std::printf("  direct (server's own time + pipes)  median %.3f ms  p90 %.3f ms\n", d50, d90);
  std::printf("  through the client                   median %.3f ms  p90 %.3f ms\n", c50, c90);
  std::printf(
      "  added by the client                  median %.3f ms  p90 %.3f ms  (goal <= 2 ms)\n",
      c50 - d50, c90 - d90);
  return 0;
}
