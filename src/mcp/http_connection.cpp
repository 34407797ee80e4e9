// The Streamable HTTP transport: each message is a POST to the server's URL, answered with JSON or
// with an event stream that may carry progress and the server's own requests before the answer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "mcp/connection.h"
#include "mcp/jsonrpc.h"
#include "mcp/server_log.h"
#include "mcp/sse.h"
#include "platform/http_stream.h"
#include "platform/interrupt.h"
#include "platform/text.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxBody = std::size_t{16} << 20;
constexpr int kMaxResumes = 5;
constexpr long kDefaultRetryMs = 1000;

std::string base64(std::string_view in) {
  static const char* const kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A header value as it may travel: plain visible ASCII, else the base64 form servers decode.
std::string header_safe(const std::string& value) {
  bool plain = !value.empty() && value.front() != ' ' && value.back() != ' ';
  for (char ch : value) plain = plain && ch >= 0x20 && ch < 0x7f;
  return plain ? value : "=?base64?" + base64(value) + "?=";
}

double seconds_left(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

class HttpConnection : public Connection {
 public:
  HttpConnection(McpServerEntry entry, std::string log_path)
      : entry_(std::move(entry)), log_(std::move(log_path)) {}
  ~HttpConnection() override { close(); }

  RpcReply request(const std::string& method, const Json& params,
                   const RequestOptions& opts) override;
  void notify(const std::string& method, const Json& params) override;
  void set_protocol(const WireProtocol& protocol) override {
    std::lock_guard lock(m_);
    protocol_ = protocol;
  }
  void reset_session() override {
    std::lock_guard lock(m_);
    session_.clear();
  }
  void close() override;
  std::string broken() const override {
    std::lock_guard lock(m_);
    return closed_ ? "the connection was closed" : "";
  }

 private:
  HttpRequest base_request(const std::string& method, const std::string& name, double timeout,
                           bool interruptible) const;
  // Reads one answer stream; the reply, or nullopt when the stream ended without it (the
  // resumption point is left in `sse`).
  std::optional<RpcReply> read_events(HttpStream& stream, SseReader& sse, long long id,
                                      const RequestOptions& opts, Clock::time_point deadline);
  void handle(const RpcMessage& msg, long long id, const RequestOptions& opts,
              std::optional<RpcReply>& reply);
  void post_quietly(const std::string& body);
  // The next line, waiting until `deadline` in short slices so that a close from another thread
  // (the program ending) ends the wait as the end of the stream.
  HttpStream::Take take_until(HttpStream& stream, std::string_view& line,
                              Clock::time_point deadline) {
    while (true) {
      const double left = seconds_left(deadline);
      HttpStream::Take t = stream.take(line, std::clamp(left, 0.0, 0.25));
      if (t != HttpStream::Take::timeout || left <= 0.25) return t;
      std::lock_guard lock(m_);
      if (closed_) return HttpStream::Take::end;
    }
  }
  void cancel(long long id, const std::string& reason) {
    Json params = Json::object();
    params["requestId"] = id;
    params["reason"] = reason;
    post_quietly(rpc_notification("notifications/cancelled", params));
  }

  McpServerEntry entry_;
  ServerLog log_;
  mutable std::mutex m_;
  WireProtocol protocol_;  // under m_
  std::string session_;    // under m_
  long long next_id_ = 1;  // under m_
  bool closed_ = false;    // under m_
  // Set by close(): a request still waiting for its status gives up.
  std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
};

HttpRequest HttpConnection::base_request(const std::string& method, const std::string& name,
                                         double timeout, bool interruptible) const {
  HttpRequest req;
  req.url = entry_.url;
  req.timeout = std::max(1.0, timeout);
  req.follow_redirects = true;
  req.interruptible = interruptible;
  req.abandoned = abandoned_;
  req.headers = {{"Content-Type", "application/json"},
                 {"Accept", "application/json, text/event-stream"}};
  std::lock_guard lock(m_);
  if (!protocol_.version.empty())
    req.headers.emplace_back("MCP-Protocol-Version", protocol_.version);
  if (!session_.empty()) req.headers.emplace_back("Mcp-Session-Id", session_);
  if (protocol_.modern && !method.empty()) {
    req.headers.emplace_back("Mcp-Method", method);
    if (!name.empty()) req.headers.emplace_back("Mcp-Name", header_safe(name));
  }
  for (const auto& h : entry_.headers) req.headers.push_back(h);
  return req;
}

RpcReply HttpConnection::request(const std::string& method, const Json& params,
                                 const RequestOptions& opts) {
  long long id;
  {
    std::lock_guard lock(m_);
    if (closed_) return rpc_failure(RpcReply::Kind::closed, "the connection was closed");
    id = next_id_++;
  }
  Json sent = params.is_null() ? Json::object() : params;
  if (opts.on_progress && sent.is_object()) sent["_meta"]["progressToken"] = id;
  std::string name;
  if (method == "tools/call" && sent.contains("name") && sent["name"].is_string())
    name = sent["name"].get<std::string>();
  HttpRequest req = base_request(method, name, opts.timeout, opts.interruptible);
  req.body = rpc_request(id, method, sent);
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::clamp(opts.timeout, 0.1, 1e6)));
  SseReader sse(kMaxBody);
  try {
    std::unique_ptr<HttpStream> stream;
    try {
      stream = std::make_unique<HttpStream>(req);
    } catch (const HttpStatusError& e) {
      RpcReply r;
      RpcMessage msg = read_rpc_message(e.body.substr(0, kMaxBody));
      if (msg.kind == RpcMessage::Kind::error_response) {
        r = rpc_reply_from(msg);
      } else {
        r = rpc_failure(
            RpcReply::Kind::error,
            "HTTP " + std::to_string(e.status) +
                (e.body.empty() ? "" : ": " + cp_prefix(decode_utf8_lossy(e.body), 200)));
      }
      r.kind = RpcReply::Kind::error;
      r.http_status = e.status;
      return r;
    } catch (const HttpSendError& e) {
      return rpc_failure(RpcReply::Kind::closed,
                         std::string("cannot reach the server: ") + e.what());
    } catch (const HttpReadError& e) {
      return rpc_failure(RpcReply::Kind::closed, std::string("the exchange failed: ") + e.what());
    }
    const std::string session = stream->header("mcp-session-id");
    if (!session.empty()) {
      std::lock_guard lock(m_);
      session_ = session;
    }
    const std::string type = to_lower_ascii(stream->header("content-type"));
    if (type.starts_with("application/json")) {
      std::string body;
      std::string_view line;
      while (true) {
        HttpStream::Take t = take_until(*stream, line, deadline);
        if (t == HttpStream::Take::end) break;
        if (t == HttpStream::Take::timeout)
          return rpc_failure(RpcReply::Kind::timeout, "no answer to " + method + " in time");
        body += line;
        if (body.size() > kMaxBody)
          return rpc_failure(RpcReply::Kind::error, "the server's answer is longer than 16 MB");
      }
      RpcMessage msg = read_rpc_message(body);
      if ((msg.kind == RpcMessage::Kind::response ||
           msg.kind == RpcMessage::Kind::error_response) &&
          (our_request_id(msg.id) == id || msg.id.is_null()))
        return rpc_reply_from(msg);
      return rpc_failure(RpcReply::Kind::error, "the server's answer is not a JSON-RPC answer (" +
                                                    (msg.kind == RpcMessage::Kind::not_protocol
                                                         ? msg.reason
                                                         : std::string("another message")) +
                                                    ")");
    }
    if (!type.starts_with("text/event-stream")) {
      if (stream->status() == 202)
        return rpc_failure(RpcReply::Kind::error,
                           "the server accepted " + method + " without answering it");
      return rpc_failure(RpcReply::Kind::error,
                         "the server answered with " +
                             (type.empty() ? std::string("no content type") : cp_prefix(type, 60)) +
                             ", not JSON (is the URL that of a tool server?)");
    }
    for (int resumes = 0;; ++resumes) {
      if (auto reply = read_events(*stream, sse, id, opts, deadline)) return *reply;
      stream.reset();
      // The stream ended before the answer: a server that gave its events ids can be asked to
      // go on from the last one, after the wait it named.
      if (sse.last_event_id().empty())
        return rpc_failure(RpcReply::Kind::closed,
                           "the server ended the stream without answering " + method);
      if (resumes >= kMaxResumes)
        return rpc_failure(RpcReply::Kind::closed,
                           "the server kept ending the stream of " + method);
      const double wait = static_cast<double>(sse.retry_ms().value_or(kDefaultRetryMs)) / 1000.0;
      if (seconds_left(deadline) < wait)
        return rpc_failure(RpcReply::Kind::timeout, "no answer to " + method + " in time");
      if (opts.interruptible)
        interruptible_sleep(wait);
      else
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      HttpRequest get = base_request("", "", seconds_left(deadline), opts.interruptible);
      get.method = "GET";
      get.headers = {{"Accept", "text/event-stream"}};
      {
        std::lock_guard lock(m_);
        if (!protocol_.version.empty())
          get.headers.emplace_back("MCP-Protocol-Version", protocol_.version);
        if (!session_.empty()) get.headers.emplace_back("Mcp-Session-Id", session_);
      }
      for (const auto& h : entry_.headers) get.headers.push_back(h);
      get.headers.emplace_back("Last-Event-ID", sse.last_event_id());
      log_.note("resuming the stream of " + method + " after event " + sse.last_event_id());
      try {
        stream = std::make_unique<HttpStream>(get);
      } catch (const HttpStatusError& e) {
        return rpc_failure(
            RpcReply::Kind::closed,
            "the server refused to resume the stream (HTTP " + std::to_string(e.status) + ")");
      } catch (const std::runtime_error& e) {
        return rpc_failure(RpcReply::Kind::closed,
                           std::string("cannot resume the stream: ") + e.what());
      }
    }
  } catch (const Interrupted&) {
    bool modern;
    {
      std::lock_guard lock(m_);
      modern = protocol_.modern;
    }
    // A modern server takes the closed connection as the cancellation.
    if (!modern) cancel(id, "The user interrupted the call.");
    throw;
  }
}

std::optional<RpcReply> HttpConnection::read_events(HttpStream& stream, SseReader& sse,
                                                    long long id, const RequestOptions& opts,
                                                    Clock::time_point deadline) {
  std::string_view line;
  std::optional<RpcReply> reply;
  while (!reply) {
    HttpStream::Take t;
    try {
      t = take_until(stream, line, deadline);
    } catch (const HttpReadError& e) {
      log_.note(std::string("the stream broke: ") + e.what());
      sse.finish();
      return std::nullopt;
    }
    if (t == HttpStream::Take::end) {
      sse.finish();
      return std::nullopt;
    }
    if (t == HttpStream::Take::timeout) {
      stream.close();
      cancel(id, "The request timed out.");
      return rpc_failure(RpcReply::Kind::timeout, "no answer in time");
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::optional<SseEvent> event = sse.feed(line);
    if (!event) continue;
    if (event->oversized) {
      log_.note("dropped an event of more than 16 MB");
      return rpc_failure(RpcReply::Kind::error, "the server's answer is longer than 16 MB");
    }
    if (event->type != "message") continue;
    RpcMessage msg = read_rpc_message(event->data);
    handle(msg, id, opts, reply);
  }
  return reply;
}

void HttpConnection::handle(const RpcMessage& msg, long long id, const RequestOptions& opts,
                            std::optional<RpcReply>& reply) {
  switch (msg.kind) {
    case RpcMessage::Kind::not_protocol:
      log_.note("an event that is not JSON-RPC (" + msg.reason + ")");
      return;
    case RpcMessage::Kind::response:
    case RpcMessage::Kind::error_response:
      if (our_request_id(msg.id) == id)
        reply = rpc_reply_from(msg);
      else
        log_.note("dropped an answer for id " + msg.id.dump() + ", which nobody waits for");
      return;
    case RpcMessage::Kind::notification:
      if (msg.method == "notifications/progress" && opts.on_progress && msg.params.is_object() &&
          msg.params.contains("progressToken") && our_request_id(msg.params["progressToken"]) == id)
        opts.on_progress(msg.params);
      else if (msg.method == "notifications/tools/list_changed" && on_list_changed)
        on_list_changed();
      return;
    case RpcMessage::Kind::request:
      if (msg.method == "ping") {
        post_quietly(rpc_result(msg.id, Json::object()));
      } else {
        log_.note("refused the server's request " + msg.method);
        post_quietly(rpc_error(msg.id, kRpcMethodNotFound, "Method not found"));
      }
      return;
  }
}

void HttpConnection::post_quietly(const std::string& body) {
  HttpRequest req = base_request("", "", 5, false);
  req.body = body;
  try {
    HttpStream s(req);
  } catch (const std::exception& e) {
    log_.note(std::string("a message to the server failed: ") + e.what());
  }
}

void HttpConnection::notify(const std::string& method, const Json& params) {
  HttpRequest req = base_request(method, "", 10, false);
  req.body = rpc_notification(method, params);
  try {
    HttpStream s(req);
  } catch (const std::exception& e) {
    log_.note("the notification " + method + " failed: " + e.what());
  }
}

void HttpConnection::close() {
  std::string session;
  {
    std::lock_guard lock(m_);
    if (closed_) return;
    closed_ = true;
    session = session_;
  }
  abandoned_->store(true);
  if (session.empty()) return;
  HttpRequest req = base_request("", "", 2, false);
  req.abandoned = nullptr;
  req.method = "DELETE";
  try {
    HttpStream s(req);
  } catch (const std::exception& e) {
    log_.note(std::string("ending the session: ") + e.what());
  }
}

}  // namespace

std::unique_ptr<Connection> open_http_connection(const McpServerEntry& entry,
                                                 const std::string& log_path) {
  return std::make_unique<HttpConnection>(entry, log_path);
}

}  // namespace velkor
