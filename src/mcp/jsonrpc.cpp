#include "mcp/jsonrpc.h"

#include "platform/text.h"

namespace velkor {
namespace {

RpcMessage not_protocol(std::string reason) {
  RpcMessage m;
  m.reason = std::move(reason);
  return m;
}

bool valid_id(const Json& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

Json envelope() {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  return m;
}

}  // namespace

RpcMessage read_rpc_message(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  if (start == line.size()) return not_protocol("an empty line");
  if (line[start] != '{') return not_protocol("not a JSON-RPC message");
  std::optional<Json> parsed;
  try {
    parsed = is_valid_utf8(line) ? parse_json(line) : parse_json(decode_utf8_lossy(line));
  } catch (const JsonParseError& e) {
    // The reader's own words tell a cut line from one nested too deeply.
    const std::string_view what = e.what();
    return not_protocol(what.find("too deeply nested") != std::string_view::npos
                            ? "JSON too deeply nested"
                            : "not valid JSON");
  }
  if (!parsed->is_object()) return not_protocol("not valid JSON");
  const Json& v = *parsed;
  if (!v.contains("jsonrpc") || v["jsonrpc"] != "2.0") return not_protocol("not JSON-RPC 2.0");
  RpcMessage m;
  if (v.contains("method")) {
    if (!v["method"].is_string()) return not_protocol("a method that is not a string");
    m.method = v["method"].get<std::string>();
    m.params = v.contains("params") ? v["params"] : Json();
    if (v.contains("id")) {
      if (!valid_id(v["id"])) return not_protocol("a request id that is not a number or string");
      m.kind = RpcMessage::Kind::request;
      m.id = v["id"];
    } else {
      m.kind = RpcMessage::Kind::notification;
    }
    return m;
  }
  if (!v.contains("id")) return not_protocol("neither a request nor a response");
  m.id = v["id"];
  if (v.contains("error")) {
    const Json& e = v["error"];
    if (!e.is_object()) return not_protocol("an error that is not an object");
    m.kind = RpcMessage::Kind::error_response;
    if (e.contains("code") && e["code"].is_number_integer()) m.code = e["code"].get<int>();
    if (e.contains("message") && e["message"].is_string())
      m.message = e["message"].get<std::string>();
    if (e.contains("data")) m.data = e["data"];
    return m;
  }
  if (!v.contains("result")) return not_protocol("a response without a result");
  m.kind = RpcMessage::Kind::response;
  m.result = v["result"];
  return m;
}

std::string rpc_request(long long id, const std::string& method, const Json& params) {
  Json m = envelope();
  m["id"] = id;
  m["method"] = method;
  if (!params.is_null()) m["params"] = params;
  return m.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string rpc_notification(const std::string& method, const Json& params) {
  Json m = envelope();
  m["method"] = method;
  if (!params.is_null()) m["params"] = params;
  return m.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string rpc_result(const Json& id, const Json& result) {
  Json m = envelope();
  m["id"] = id;
  m["result"] = result;
  return m.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string rpc_error(const Json& id, int code, const std::string& message) {
  Json m = envelope();
  m["id"] = id;
  Json e = Json::object();
  e["code"] = code;
  e["message"] = message;
  m["error"] = std::move(e);
  return m.dump(-1, ' ', false, Json::error_handler_t::replace);
}

long long our_request_id(const Json& id) {
  if (id.is_number_unsigned()) {
    const auto v = id.get<unsigned long long>();
    return v > static_cast<unsigned long long>(1LL << 62) ? -1 : static_cast<long long>(v);
  }
  if (id.is_number_integer()) {
    const auto v = id.get<long long>();
    return v < 0 ? -1 : v;
  }
  return -1;
}

}  // namespace velkor
