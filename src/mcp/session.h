// One tool server spoken to in its protocol era, over a connection.
//
// Eras: the modern one ("2026-07-28": no handshake, no session; `server/discover`, and every
// request carries the protocol version, the client's capabilities and its name in `_meta`) and
// the legacy one ("2025-11-25" and the older versions a server may answer with: `initialize`, the
// answer, `notifications/initialized`, then requests).
//
// Opening finds the era. Over stdio `server/discover` goes first: a result that lists a version
// we speak means modern; -32022 with a `supported` list we share means modern with that version;
// any other answer, or none within a short wait, means legacy `initialize`. Over HTTP the same,
// except that an answer outside 2xx decides by its code: 400 with a modern error code means
// modern, any other 4xx legacy. An era already known for the entry (`known`) is used at once.
//
// Requests over an expired legacy HTTP session (404, or 400 naming the session) initialise again
// once and are sent again; a second expiry fails.
//
// Failures raise McpError with a message for the user; Ctrl+C during an interruptible call raises
// Interrupted after the server was told. Threads: as the connection's.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mcp/connection.h"
#include "mcp/result.h"
#include "platform/json_text.h"

namespace velkor {

inline constexpr const char* kModernVersion = "2026-07-28";
inline constexpr const char* kLegacyVersion = "2025-11-25";
inline constexpr int kRpcHeaderMismatch = -32020;
inline constexpr int kRpcMissingCapability = -32021;
inline constexpr int kRpcUnsupportedVersion = -32022;

struct McpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct McpEra {
  bool modern = false;
  std::string version;
};

struct McpTool {
  std::string name;
  std::string title;
  std::string description;
  Json input_schema;       // as the server gave it
  bool read_only = false;  // readOnlyHint true and destructiveHint not true
};

struct McpServerInfo {
  McpEra era;
  std::string name;
  std::string version;
  std::string instructions;
};

// Whether a version of the legacy era is one this client speaks.
bool legacy_version_spoken(const std::string& version);

// What a discovery attempt tells, from its reply and whether it went over HTTP.
struct DiscoverVerdict {
  enum class Kind { modern, retry, legacy } kind = Kind::legacy;
  std::string version;  // modern and retry: the version to use
};
DiscoverVerdict judge_discover(const RpcReply& reply, bool over_http);

// The params of a request in the modern era: `params` with the `_meta` envelope added.
Json with_modern_meta(Json params, const std::string& version);

class McpSession {
 public:
  McpSession(std::unique_ptr<Connection> connection, bool over_http);

  // Finds the era (or uses `known`) and completes the handshake within `timeout` seconds.
  void open(double timeout, const std::optional<McpEra>& known = std::nullopt);
  const McpServerInfo& info() const { return info_; }

  // Every tool, following `nextCursor` pages (at most 100 pages).
  std::vector<McpTool> list_tools(double timeout);

  // Calls a tool. A tool error (isError, or a -32602 answer about the tool) comes back with `ok`
  // false, naming the tool; a server that cannot be asked raises McpError.
  McpCallOutput call_tool(const std::string& name, const Json& arguments, double timeout,
                          const ProgressFn& on_progress, bool interruptible);

  Connection& connection() { return *connection_; }
  void close() { connection_->close(); }

 private:
  RpcReply send(const std::string& method, Json params, const RequestOptions& opts);
  void initialize(double timeout);

  std::unique_ptr<Connection> connection_;
  bool over_http_;
  McpServerInfo info_;
  bool renewed_ = false;
};

// The text of a JSON-RPC failure for the user, e.g. "HTTP 500: ..." or "error -32601: Method not
// found".
std::string reply_problem(const RpcReply& reply);

}  // namespace velkor
