#include "mcp/session.h"

#include <algorithm>
#include <chrono>

#include "mcp/jsonrpc.h"
#include "platform/text.h"
#include "platform/version.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

// How long a stdio server may take to answer server/discover before it is taken for one of the
// legacy era that ignores unknown methods (a third of the start-up time-out when that is shorter).
constexpr double kDiscoverWait = 5;

const char* const kLegacyVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

std::string str_of(const Json& obj, const char* key) {
  if (obj.is_object() && obj.contains(key) && obj[key].is_string())
    return obj[key].get<std::string>();
  return "";
}

Json client_info() {
  Json info = Json::object();
  info["name"] = "velkor";
  info["version"] = VERSION;
  return info;
}

bool lists(const Json& list, const std::string& version) {
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(), [&](const Json& v) { return v == version; });
}

bool modern_code(int code) {
  return code == kRpcHeaderMismatch || code == kRpcMissingCapability ||
         code == kRpcUnsupportedVersion;
}

double left(Clock::time_point deadline) {
  return std::max(0.0, std::chrono::duration<double>(deadline - Clock::now()).count());
}

// An expired legacy HTTP session: 404, or 400 whose message is about the session.
bool session_expired(const RpcReply& r) {
  if (r.kind != RpcReply::Kind::error) return false;
  if (r.http_status == 404) return true;
  return r.http_status == 400 && to_lower_ascii(r.message).find("session") != std::string::npos;
}

}  // namespace

bool legacy_version_spoken(const std::string& version) {
  return std::any_of(std::begin(kLegacyVersions), std::end(kLegacyVersions),
                     [&](const char* v) { return version == v; });
}

DiscoverVerdict judge_discover(const RpcReply& reply, bool over_http) {
  DiscoverVerdict v;
  if (reply.kind == RpcReply::Kind::result) {
    if (reply.result.is_object() &&
        lists(reply.result.value("supportedVersions", Json()), kModernVersion)) {
      v.kind = DiscoverVerdict::Kind::modern;
      v.version = kModernVersion;
    }
    return v;
  }
  if (reply.kind != RpcReply::Kind::error) return v;
  if (over_http && reply.http_status != 0 && !(reply.http_status == 400 && modern_code(reply.code)))
    return v;
  if (reply.code == kRpcUnsupportedVersion && reply.data.is_object()) {
    // Only our one modern version exists so far; a server that lists it can be asked again.
    if (lists(reply.data.value("supported", Json()), kModernVersion)) {
      v.kind = DiscoverVerdict::Kind::retry;
      v.version = kModernVersion;
    }
    return v;
  }
  if (over_http && reply.http_status == 400 && modern_code(reply.code)) {
    v.kind = DiscoverVerdict::Kind::modern;
    v.version = kModernVersion;
  }
  return v;
}

Json with_modern_meta(Json params, const std::string& version) {
  if (!params.is_object()) params = Json::object();
  Json& meta = params["_meta"];
  if (!meta.is_object()) meta = Json::object();
  meta["io.modelcontextprotocol/protocolVersion"] = version;
  meta["io.modelcontextprotocol/clientCapabilities"] = Json::object();
  meta["io.modelcontextprotocol/clientInfo"] = client_info();
  return params;
}

std::string reply_problem(const RpcReply& reply) {
  switch (reply.kind) {
    case RpcReply::Kind::result:
      return "";
    case RpcReply::Kind::error:
      if (reply.code != 0)
        return "error " + std::to_string(reply.code) + ": " + reply.message +
               (reply.http_status ? " (HTTP " + std::to_string(reply.http_status) + ")" : "");
      return reply.message;
    case RpcReply::Kind::timeout:
    case RpcReply::Kind::closed:
      return reply.message;
  }
  return reply.message;
}

McpSession::McpSession(std::unique_ptr<Connection> connection, bool over_http)
    : connection_(std::move(connection)), over_http_(over_http) {}

void McpSession::open(double timeout, const std::optional<McpEra>& known) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeout));
  if (known && !known->modern) {
    initialize(left(deadline));
    return;
  }
  std::string version = kModernVersion;
  for (int attempt = 0; attempt < 2; ++attempt) {
    connection_->set_protocol({true, version});
    RequestOptions opts;
    opts.timeout =
        over_http_ || known ? left(deadline) : std::min(left(deadline) / 3, kDiscoverWait);
    RpcReply reply =
        connection_->request("server/discover", with_modern_meta(Json::object(), version), opts);
    if (reply.kind == RpcReply::Kind::closed) throw McpError(reply.message);
    DiscoverVerdict verdict = judge_discover(reply, over_http_);
    if (verdict.kind == DiscoverVerdict::Kind::retry && attempt == 0) {
      version = verdict.version;
      continue;
    }
    if (verdict.kind == DiscoverVerdict::Kind::modern && reply.kind == RpcReply::Kind::result) {
      info_.era = {true, verdict.version};
      const Json& r = reply.result;
      Json server = r.contains("_meta") && r["_meta"].is_object()
                        ? r["_meta"].value("io.modelcontextprotocol/serverInfo", Json())
                        : Json();
      if (!server.is_object()) server = r.value("serverInfo", Json());
      info_.name = str_of(server, "name");
      info_.version = str_of(server, "version");
      info_.instructions = str_of(r, "instructions");
      return;
    }
    if (verdict.kind != DiscoverVerdict::Kind::legacy)
      throw McpError("the server refused discovery: " + reply_problem(reply));
    break;
  }
  if (known && known->modern) throw McpError("the server no longer answers server/discover");
  initialize(left(deadline));
}

void McpSession::initialize(double timeout) {
  connection_->set_protocol({false, ""});
  connection_->reset_session();
  Json params = Json::object();
  params["protocolVersion"] = kLegacyVersion;
  params["capabilities"] = Json::object();
  params["clientInfo"] = client_info();
  RequestOptions opts;
  opts.timeout = timeout;
  RpcReply reply = connection_->request("initialize", params, opts);
  if (reply.kind == RpcReply::Kind::timeout)
    throw McpError("no answer to initialize within " + std::to_string(static_cast<long>(timeout)) +
                   " s");
  if (reply.kind != RpcReply::Kind::result)
    throw McpError("initialize failed: " + reply_problem(reply));
  const Json& r = reply.result;
  const std::string version = str_of(r, "protocolVersion");
  if (!legacy_version_spoken(version))
    throw McpError("the server speaks protocol version '" + cp_prefix(version, 40) +
                   "', which velkor does not");
  info_.era = {false, version};
  info_.name = str_of(r.value("serverInfo", Json()), "name");
  info_.version = str_of(r.value("serverInfo", Json()), "version");
  info_.instructions = str_of(r, "instructions");
  connection_->set_protocol({false, version});
  connection_->notify("notifications/initialized", Json());
}

RpcReply McpSession::send(const std::string& method, Json params, const RequestOptions& opts) {
  if (info_.era.modern) params = with_modern_meta(std::move(params), info_.era.version);
  RpcReply reply = connection_->request(method, params, opts);
  if (over_http_ && !info_.era.modern && session_expired(reply)) {
    // The server forgot the session: one new handshake, then the request once more.
    initialize(opts.timeout);
    reply = connection_->request(method, params, opts);
  }
  return reply;
}

std::vector<McpTool> McpSession::list_tools(double timeout) {
  std::vector<McpTool> tools;
  Json cursor;
  for (int page = 0; page < 100; ++page) {
    Json params = Json::object();
    if (!cursor.is_null()) params["cursor"] = cursor;
    RequestOptions opts;
    opts.timeout = timeout;
    RpcReply reply = send("tools/list", params, opts);
    if (reply.kind != RpcReply::Kind::result)
      throw McpError("tools/list failed: " + reply_problem(reply));
    const Json& r = reply.result;
    if (!r.is_object() || !r.contains("tools") || !r["tools"].is_array())
      throw McpError("tools/list gave no list of tools");
    for (const Json& t : r["tools"]) {
      const std::string name = str_of(t, "name");
      if (name.empty()) continue;
      McpTool tool;
      tool.name = name;
      tool.title = str_of(t, "title");
      tool.description = str_of(t, "description");
      tool.input_schema = t.value("inputSchema", Json::object());
      const Json annotations = t.value("annotations", Json::object());
      tool.read_only = annotations.is_object() &&
                       annotations.value("readOnlyHint", Json()) == true &&
                       annotations.value("destructiveHint", Json()) != true;
      tools.push_back(std::move(tool));
    }
    if (!r.contains("nextCursor") || !(r["nextCursor"].is_string() || r["nextCursor"].is_number()))
      break;
    cursor = r["nextCursor"];
  }
  return tools;
}

McpCallOutput McpSession::call_tool(const std::string& name, const Json& arguments, double timeout,
                                    const ProgressFn& on_progress, bool interruptible) {
  Json params = Json::object();
  params["name"] = name;
  params["arguments"] = arguments.is_object() ? arguments : Json::object();
  RequestOptions opts;
  opts.timeout = timeout;
  opts.interruptible = interruptible;
  opts.on_progress = on_progress;
  RpcReply reply = send("tools/call", params, opts);
  switch (reply.kind) {
    case RpcReply::Kind::result: {
      const Json& r = reply.result;
      const std::string type = str_of(r, "resultType");
      if (info_.era.modern && !type.empty() && type != "complete")
        return {false, "The tool " + name + " asked for more (" + cp_prefix(type, 40) +
                           "), which velkor does not provide."};
      return convert_call_result(r);
    }
    case RpcReply::Kind::error:
      if (reply.code == kRpcInvalidParams)
        return {false, "The tool " + name + " was refused: " + reply.message};
      return {false, "The tool " + name + " failed: " + reply_problem(reply)};
    case RpcReply::Kind::timeout:
      return {false, "The tool " + name + " did not answer within " +
                         std::to_string(static_cast<long>(timeout)) +
                         " s; the call was cancelled."};
    case RpcReply::Kind::closed:
      throw McpError(reply.message);
  }
  throw McpError(reply.message);
}

}  // namespace velkor
