// One connection to a tool server, over its standard streams or over HTTP, speaking JSON-RPC:
// requests with their answers, notifications both ways, and the server's own requests (answered
// here: "ping" with an empty result, anything else with "method not found", since this client
// declares no capability that would need them).
//
// Threads: requests may be made from several threads at once (the main thread's tool calls, a
// background thread refreshing the tool list). A stdio connection has one reader thread, started
// and joined by the object, that takes the server's lines and hands each answer to the thread
// waiting for it; lines that are not JSON-RPC go to the server's log and are skipped, and answers
// for ids never sent or given up on are dropped. An HTTP connection reads each answer on the
// thread that asked.
//
// Ctrl+C: a request made `interruptible` (the main thread) stops waiting at once, sends
// notifications/cancelled for it and raises Interrupted; anything the server says about it later
// is dropped. Other requests are not affected by Ctrl+C.
//
// Failures come back as a reply of kind `closed` (the server went away, or the HTTP exchange
// failed) or `timeout`, with a message for the user.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mcp/config.h"
#include "platform/json_text.h"
#include "platform/process_runner.h"

namespace velkor {

struct RpcReply {
  enum class Kind { result, error, timeout, closed };
  Kind kind = Kind::closed;
  Json result;
  int code = 0;
  std::string message;  // error: the server's; timeout and closed: ours
  Json data;
  int http_status = 0;  // HTTP: the status of an answer outside 2xx
};

struct RpcMessage;

// A reply of `kind` (timeout, closed, or an error of ours) saying `message`.
RpcReply rpc_failure(RpcReply::Kind kind, std::string message);
// The reply that an answer (a result or an error response) from the server gives.
RpcReply rpc_reply_from(const RpcMessage& answer);

// One notifications/progress of a request: its params.
using ProgressFn = std::function<void(const Json& params)>;

struct RequestOptions {
  double timeout = 30;
  bool interruptible = false;
  ProgressFn on_progress;  // set: the request asks for progress with a token of its own
};

// What the HTTP transport puts in the headers of each request (the stdio one ignores it).
struct WireProtocol {
  bool modern = false;
  std::string version;  // empty until known
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual RpcReply request(const std::string& method, const Json& params,
                           const RequestOptions& opts) = 0;
  virtual void notify(const std::string& method, const Json& params) = 0;
  virtual void set_protocol(const WireProtocol& protocol) = 0;
  // Forgets an HTTP session (after it expired), so that the next request starts a new one.
  virtual void reset_session() {}
  // Ends the connection: a stdio server is ended in order (input closed, 2 s, SIGTERM to its
  // group, 2 s, SIGKILL), an HTTP session is deleted. Idempotent; the destructor calls it.
  virtual void close() = 0;
  // Why the connection can no longer be used (the server exited); empty while it can.
  virtual std::string broken() const = 0;
  // The server's last lines of standard error, for /mcp.
  virtual std::vector<std::string> recent_stderr() const { return {}; }
  // Called (from the reader thread) when the server says its tool list changed.
  std::function<void()> on_list_changed;
};

// The environment a server starts with: PATH, HOME, LANG, TERM, TMPDIR and USER from the program's
// own (those that are set), then the entry's `env` laid over them. Nothing else is passed on, so
// provider keys and the like reach a server only when its entry names them.
std::vector<std::string> server_environment(const NameValues& entry_env, const EnvLookup& env);

// Starts the entry's command in `cwd` (the entry's own cwd, relative to `workdir`, when it has
// one). Its standard error and the lines it prints that are not JSON-RPC are appended to
// `log_path`. Raises OsError when the command cannot be started.
std::unique_ptr<Connection> start_stdio_connection(const McpServerEntry& entry,
                                                   ProcessRunner& runner,
                                                   const std::string& workdir,
                                                   const std::string& log_path);

// A connection to the entry's URL; nothing is sent until the first request.
std::unique_ptr<Connection> open_http_connection(const McpServerEntry& entry,
                                                 const std::string& log_path);

}  // namespace velkor
