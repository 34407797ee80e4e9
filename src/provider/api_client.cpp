#include "provider/api_client.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/http_stream.h"
#include "platform/interrupt.h"
#include "platform/random_id.h"
#include "platform/text.h"
#include "provider/providers.h"
#include "provider/stream_reply.h"

namespace velkor {
namespace {

// The body in wire form, written around the messages so that a long conversation is encoded
// once, straight into the body, and never copied.
std::string encode_body(const ApiRequest& req, const MessageList& messages) {
  // Room for what the body will most likely take, so that a body of megabytes is not grown by
  // doubling (twice its size held while each copy is made): the text of the contents with a
  // tenth more for escapes, the members around each message (about 100 bytes in a session of tool
  // calls) and the tool schemas.
  std::size_t expected = 64 << 10;
  for (const Json& m : messages) {
    auto content = m.is_object() ? m.find("content") : m.end();
    if (content != m.end() && content->is_string())
      expected += content->get_ref<const std::string&>().size() * 11 / 10;
    expected += 128;
  }
  std::string body;
  body.reserve(expected);
  body += "{\"model\": ";
  append_wire(body, Json(req.model));
  body += ", \"max_tokens\": ";
  append_wire(body, Json(req.max_tokens));
  body += ", \"stream\": true, \"messages\": ";
  append_wire(body, messages);
  if (req.tools) {
    body += ", \"tools\": ";
    append_wire(body, *req.tools);
    body += ", \"tool_choice\": \"auto\"";
  }
  body += "}";
  return body;
}

// Compares names without regard to ASCII case and replaces the value in place, so one header is
// not sent twice under two spellings.
void set_header(HeaderList& headers, const std::string& name, const std::string& value) {
  std::string want = to_lower_ascii(name);
  for (auto& h : headers) {
    if (to_lower_ascii(h.first) == want) {
      h.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

ProviderNotice notice_of(ProviderNotice::Kind kind) {
  ProviderNotice n;
  n.kind = kind;
  return n;
}

// Reads one successful response to its end, its stall, or a failure. A failure after text has
// arrived keeps the text, as a stall does.
ApiResult read_reply(HttpStream& stream, const TokenCallback& on_token, const ApiOptions& opts) {
  StreamAccumulator acc;
  const std::string* cut_marker = nullptr;
  bool dropped = false;  // a line over the limit was left out
  std::string_view raw;
  while (true) {
    HttpStream::Take got;
    try {
      got = stream.take(raw, opts.stall_timeout);
    } catch (const HttpReadError&) {
      if (acc.text.empty()) throw;
      cut_marker = &LOST_MARKER;
      if (opts.on_notice) opts.on_notice(notice_of(ProviderNotice::Kind::connection_lost));
      break;
    }
    if (got == HttpStream::Take::timeout) {
      cut_marker = &STALL_MARKER;
      if (opts.on_notice) opts.on_notice(notice_of(ProviderNotice::Kind::stalled));
      break;
    }
    if (got == HttpStream::Take::end) break;
    static const std::string kDroppedLine = dropped_line_marker();
    if (raw.size() == kDroppedLine.size() && raw == kDroppedLine) {
      dropped = true;
      continue;
    }
    if (!handle_stream_line(raw, acc, on_token, opts.on_tool_call)) break;
  }
  stream.close();
  // Told after the stream, so that the notice never lands inside the text still streaming.
  if (dropped && opts.on_notice) opts.on_notice(notice_of(ProviderNotice::Kind::line_dropped));
  ApiResult result;
  result.finish_reason = acc.finish_reason;
  if (cut_marker && !acc.text.empty()) {
    result.text = cut_stalled_text(acc.text, *cut_marker);
    result.finish_reason = "stop";
  } else {
    result.text = std::move(acc.text);
  }
  result.tool_calls = finish_tool_calls(acc);
  return result;
}

double system_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string whole_seconds(double secs) {
  return std::to_string(static_cast<long long>(std::ceil(std::min(secs, 1e15))));
}

// What a failed status says to the user: the status and the start of the server's words, with a
// hint where one helps.
std::string status_message(const ApiRequest& req, const HttpStatusError& e) {
  std::string msg =
      "HTTP " + std::to_string(e.status) + ": " + cp_prefix(decode_utf8_lossy(e.body), 500);
  if (e.status == 401 && !req.provider.empty()) {
    msg += "\n  The " + req.provider + " key was refused; set a new one with /key " + req.provider;
  }
  return msg;
}

// One retry: announced, then waited for. Ctrl+C during the wait ends the call.
void wait_to_retry(const ApiOptions& opts, double wait, int retry, int status,
                   const std::string& reason) {
  if (opts.on_notice) {
    ProviderNotice n = notice_of(ProviderNotice::Kind::retrying);
    n.wait_secs = wait;
    n.attempt = retry;
    n.max_retries = opts.max_retries;
    n.status = status;
    n.reason = reason;
    opts.on_notice(n);
  }
  if (opts.sleep)
    opts.sleep(wait);
  else
    interruptible_sleep(wait);
}

}  // namespace

std::string no_key_message() {
  return "No API key configured. Run /key <provider> to set one.\n  Supported providers: " +
         provider_key_list();
}

ApiRequest provider_request(const Json& keys, const std::string& url_override,
                            const std::string& model, long max_tokens, const Json* tools,
                            const NoticeCallback& on_notice) {
  std::string key = active_key_in(keys);
  if (key.empty() && active_key_unsendable_in(keys) && on_notice) {
    ProviderNotice notice = notice_of(ProviderNotice::Kind::key_not_sent);
    notice.provider = active_provider_in(keys);
    on_notice(notice);
  }
  if (key.empty()) throw ApiError(no_key_message());
  const Provider& provider = provider_or_default(active_provider_in(keys));
  ApiRequest req;
  req.provider = active_provider_in(keys);
  req.url = url_override.empty() ? provider.base : url_override;
  req.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  for (const auto& [name, value] : provider.extra_headers) set_header(req.headers, name, value);
  req.model = model;
  req.max_tokens = max_tokens;
  req.tools = tools;
  return req;
}

ApiResult api_call(const ApiRequest& req, const Json& messages, const TokenCallback& on_token,
                   const ApiOptions& opts) {
  return api_call(req, MessageList(messages), on_token, opts);
}

ApiResult api_call(const ApiRequest& req, const MessageList& messages,
                   const TokenCallback& on_token, const ApiOptions& opts) {
  // Held once for every attempt and the reader thread of each.
  auto request = std::make_shared<HttpRequest>();
  request->body = encode_body(req, messages);
  request->timeout = opts.http_timeout;
  request->header_timeout = opts.connect_timeout;
  request->url = req.url;
  request->headers = req.headers;
  const auto now = [&] { return opts.now ? opts.now() : system_seconds(); };
  const auto jitter = [&] { return opts.jitter ? opts.jitter() : random_fraction(); };

  for (int retries = 0;; ++retries) {
    AttemptFailure failure;
    std::string connection_error;
    std::optional<HttpStatusError> status_error;
    try {
      HttpStream stream{std::shared_ptr<const HttpRequest>(request)};
      return read_reply(stream, on_token, opts);
    } catch (const HttpStatusError& e) {
      status_error = e;
      failure.status = e.status;
      failure.headers = &status_error->headers;
      failure.body = status_error->body;
    } catch (const HttpSendError& e) {
      connection_error = e.what();
    } catch (const HttpNoReplyError& e) {
      connection_error = e.what();
    } catch (const HttpHeaderTimeout&) {
      char secs[32];
      std::snprintf(secs, sizeof secs, "%g", opts.connect_timeout);
      throw ApiError("The provider sent no response within " + std::string(secs) +
                     " s (the connect_timeout setting)");
    } catch (const HttpReadError& e) {
      throw ApiError(e.what());
    }
    RetryDecision d = decide_retry(failure, retries, opts.max_retries, now(), jitter());
    if (d.kind == RetryDecision::Kind::give_up) {
      if (status_error) throw ApiError(status_message(req, *status_error));
      throw ApiError("Network error: " + connection_error);
    }
    if (d.kind == RetryDecision::Kind::wait_too_long) {
      throw ApiError(status_message(req, *status_error) + "\n  The provider asks to wait " +
                     whole_seconds(d.wait_secs) + " s before trying again, longer than the " +
                     whole_seconds(MAX_RETRY_WAIT) + " s Velkor waits.");
    }
    wait_to_retry(opts, d.wait_secs, retries + 1, failure.status, connection_error);
  }
}

}  // namespace velkor
