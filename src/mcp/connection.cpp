#include "mcp/connection.h"

#include "mcp/jsonrpc.h"

namespace velkor {

RpcReply rpc_failure(RpcReply::Kind kind, std::string message) {
  RpcReply r;
  r.kind = kind;
  r.message = std::move(message);
  return r;
}

RpcReply rpc_reply_from(const RpcMessage& answer) {
  RpcReply r;
  if (answer.kind == RpcMessage::Kind::response) {
    r.kind = RpcReply::Kind::result;
    r.result = answer.result;
  } else {
    r.kind = RpcReply::Kind::error;
    r.code = answer.code;
    r.message = answer.message;
    r.data = answer.data;
  }
  return r;
}

}  // namespace velkor
