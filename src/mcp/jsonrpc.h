// JSON-RPC 2.0 messages as tool servers send them, one per line (stdio) or per event (HTTP).
//
// read_rpc_message classifies one line: a request (method and id), a notification (method, no
// id), a response (id and result) or an error response (id, possibly null, and error). Anything
// else is `not_protocol` with the reason, for the server's log: text that is not JSON (a server
// printing its banner on standard output), JSON that is not a JSON-RPC 2.0 object, a batch, a
// text nested deeper than kMaxJsonDepth (platform/json_text.h). Invalid UTF-8 is read with
// U+FFFD in place of the bad bytes, so a reply holding some still answers its request.
//
// The writers give the compact wire form, on one line. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/json_text.h"

namespace velkor {

// JSON-RPC error codes this client meets.
inline constexpr int kRpcParseError = -32700;
inline constexpr int kRpcInvalidRequest = -32600;
inline constexpr int kRpcMethodNotFound = -32601;
inline constexpr int kRpcInvalidParams = -32602;
inline constexpr int kRpcInternalError = -32603;

struct RpcMessage {
  enum class Kind { request, notification, response, error_response, not_protocol };
  Kind kind = Kind::not_protocol;
  Json id;             // request and responses: a number or a string (null for an error about
                       // a message the server could not read)
  std::string method;  // request and notification
  Json params;         // request and notification; null when absent
  Json result;         // response
  int code = 0;        // error response
  std::string message;
  Json data;           // error response; null when absent
  std::string reason;  // not_protocol: why
};

RpcMessage read_rpc_message(std::string_view line);

std::string rpc_request(long long id, const std::string& method, const Json& params);
std::string rpc_notification(const std::string& method, const Json& params);
std::string rpc_result(const Json& id, const Json& result);
std::string rpc_error(const Json& id, int code, const std::string& message);

// The id of a response as this client's numbering, or -1 when it is not one of ours (a string, a
// fraction, a negative number).
long long our_request_id(const Json& id);

}  // namespace velkor
