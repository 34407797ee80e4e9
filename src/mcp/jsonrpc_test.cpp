#include "mcp/jsonrpc.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

using Kind = RpcMessage::Kind;

TEST(McpJsonRpc, ClassifiesEachKindOfLine) {
  struct Case {
    std::string line;
    Kind kind;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})", Kind::response},
      {R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Method not found"}})",
       Kind::error_response},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})",
       Kind::error_response},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})",
       Kind::notification},
      {R"({"jsonrpc":"2.0","id":7,"method":"roots/list"})", Kind::request},
      {"Starting server on stdio...", Kind::not_protocol},
      {"", Kind::not_protocol},
      {R"({"id":1,"result":{}})", Kind::not_protocol},
      {R"({"jsonrpc":"1.0","id":1,"result":{}})", Kind::not_protocol},
      {R"([{"jsonrpc":"2.0","id":1,"result":{}}])", Kind::not_protocol},
      {R"({"jsonrpc":"2.0","id":1})", Kind::not_protocol},
      {R"({"jsonrpc":"2.0","id":{"x":1},"method":"m"})", Kind::not_protocol},
      {R"({"jsonrpc":"2.0","method":5})", Kind::not_protocol},
      {R"({"jsonrpc":"2.0","id":1,"result":)", Kind::not_protocol},
      {std::string(100000, '{'), Kind::not_protocol},
      {R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       Kind::not_protocol},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_rpc_message(c.line).kind, c.kind) << c.line.substr(0, 80);
}

TEST(McpJsonRpc, KeepsTheFieldsOfEachKind) {
  RpcMessage e = read_rpc_message(
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32022,"message":"no","data":{"supported":["x"]}}})");
  EXPECT_EQ(e.code, -32022);
  EXPECT_EQ(e.message, "no");
  EXPECT_EQ(e.data["supported"][0], "x");
  EXPECT_EQ(our_request_id(e.id), 3);
  RpcMessage n = read_rpc_message(R"({"jsonrpc":"2.0","method":"m","params":[1]})");
  EXPECT_EQ(n.method, "m");
  EXPECT_EQ(n.params, parse_json("[1]"));
  EXPECT_NE(read_rpc_message("banner").reason, "");
}

TEST(McpJsonRpc, InvalidUtf8InAnAnswerIsReadWithReplacementCharacters) {
  RpcMessage m =
      read_rpc_message("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"t\":\"a\xff\xfe b\"}}");
  ASSERT_EQ(m.kind, Kind::response);
  EXPECT_EQ(m.result["t"], "a\xEF\xBF\xBD\xEF\xBF\xBD b");
}

TEST(McpJsonRpc, OnlyOurNumberingCountsAsOurIds) {
  EXPECT_EQ(our_request_id(Json(5)), 5);
  EXPECT_EQ(our_request_id(Json(-5)), -1);
  EXPECT_EQ(our_request_id(Json("5")), -1);
  EXPECT_EQ(our_request_id(Json(1.5)), -1);
  EXPECT_EQ(our_request_id(Json()), -1);
}

TEST(McpJsonRpc, WritersGiveOneLineOfJsonRpc) {
  Json params = Json::object();
  params["text"] = "line\nbreak ✓";
  const std::string request = rpc_request(4, "tools/call", params);
  EXPECT_EQ(request.find('\n'), std::string::npos);
  RpcMessage back = read_rpc_message(request);
  EXPECT_EQ(back.kind, Kind::request);
  EXPECT_EQ(back.params["text"], "line\nbreak ✓");
  EXPECT_EQ(read_rpc_message(rpc_notification("n", Json())).kind, Kind::notification);
  EXPECT_EQ(read_rpc_message(rpc_result(Json("x"), Json::object())).kind, Kind::response);
  EXPECT_EQ(read_rpc_message(rpc_error(Json(2), -32601, "nope")).code, -32601);
}

}  // namespace
}  // namespace velkor
