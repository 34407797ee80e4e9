// A tool server played in-process over a scripted child (tests/fake_process_runner.h): each
// request the client writes is handed to `answer`, which says what the server prints back. Test
// code only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fake_process_runner.h"
#include "mcp/jsonrpc.h"

namespace velkor::test {

// What the server prints for one message of the client: lines to say (possibly none).
using ServerScript = std::function<std::vector<std::string>(const RpcMessage& message)>;

inline std::string rpc_answer(const RpcMessage& m, const Json& result) {
  return rpc_result(m.id, result);
}

// A legacy-era server: answers server/discover with "method not found", initialize with
// 2025-11-25, and hands every other request to `rest`.
inline ServerScript legacy_server(ServerScript rest) {
  return [rest](const RpcMessage& m) -> std::vector<std::string> {
    if (m.method == "server/discover") return {rpc_error(m.id, -32601, "Method not found")};
    if (m.method == "initialize")
      return {rpc_answer(m, parse_json(R"({"protocolVersion": "2025-11-25", "capabilities":
                                          {"tools": {"listChanged": true}},
                                          "serverInfo": {"name": "scripted", "version": "1.0"}})"))};
    if (m.kind != RpcMessage::Kind::request) return {};
    return rest(m);
  };
}

// Plays `script` on `child`: every line written to it is read as one message.
inline void play(ScriptedChild& child, ServerScript script) {
  auto pending = std::make_shared<std::string>();
  child.on_input = [script, pending](ScriptedChild& c, std::string_view bytes) {
    pending->append(bytes);
    std::size_t nl;
    while ((nl = pending->find('\n')) != std::string::npos) {
      const std::string line = pending->substr(0, nl);
      pending->erase(0, nl + 1);
      for (auto& reply : script(read_rpc_message(line))) c.say(std::move(reply));
    }
  };
}

// The messages the client wrote to `child`, in order.
inline std::vector<RpcMessage> written(ScriptedChild& child) {
  std::vector<RpcMessage> out;
  child.locked([&](ScriptedChild& c) {
    std::size_t start = 0, nl;
    while ((nl = c.input.find('\n', start)) != std::string::npos) {
      out.push_back(read_rpc_message(std::string_view(c.input).substr(start, nl - start)));
      start = nl + 1;
    }
  });
  return out;
}

}  // namespace velkor::test
