#include "provider/api_client.h"

#include <cmath>
#include <cstdio>

#include "platform/http_stream.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "provider/providers.h"
#include "provider/stream_reply.h"

namespace velkor {
namespace {

// The body in wire form, written around the messages so that a long conversation is encoded
// once, straight into the body, and never copied.
std::string encode_body(const ApiRequest& req, const Json& messages) {
  std::string body = "{\"model\": ";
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

ProviderNotice notice_of(ProviderNotice::Kind kind, double wait_secs = 0, int attempt = 0,
                         int status = 0) {
  ProviderNotice n;
  n.kind = kind;
  n.wait_secs = wait_secs;
  n.attempt = attempt;
  n.status = status;
  return n;
}

// Reads one successful response to its end, its stall, or a failure.
ApiResult read_reply(HttpStream& stream, const TokenCallback& on_token, const ApiOptions& opts) {
  StreamAccumulator acc;
  bool stalled = false;
  std::string raw;
  while (true) {
    HttpStream::Take got = stream.take(raw, opts.stall_timeout);
    if (got == HttpStream::Take::timeout) {
      stalled = true;
      if (opts.on_notice) opts.on_notice(notice_of(ProviderNotice::Kind::stalled));
      break;
    }
    if (got == HttpStream::Take::end) break;
    if (!handle_stream_line(raw, acc, on_token, opts.on_tool_call)) break;
  }
  stream.close();
  ApiResult result;
  result.finish_reason = acc.finish_reason;
  if (stalled && !acc.text.empty()) {
    result.text = cut_stalled_text(acc.text);
    result.finish_reason = "stop";
  } else {
    result.text = std::move(acc.text);
  }
  result.tool_calls = finish_tool_calls(acc);
  return result;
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
  HttpRequest request;
  request.body = encode_body(req, messages);
  request.timeout = opts.http_timeout;
  request.url = req.url;
  request.headers = req.headers;

  for (int attempt = 1; attempt <= opts.retries; ++attempt) {
    bool last = attempt == opts.retries;
    try {
      HttpStream stream(request);
      return read_reply(stream, on_token, opts);
    } catch (const HttpStatusError& e) {
      if (e.status == 429 && !last) {
        if (opts.on_notice)
          opts.on_notice(
              notice_of(ProviderNotice::Kind::rate_limited, opts.rate_limit_wait, attempt, 429));
        interruptible_sleep(opts.rate_limit_wait);
        continue;
      }
      throw ApiError("HTTP " + std::to_string(e.status) + ": " +
                     cp_prefix(decode_utf8_lossy(e.body), 500));
    } catch (const HttpSendError& e) {
      if (!last) {
        if (opts.on_notice)
          opts.on_notice(
              notice_of(ProviderNotice::Kind::network_retry, opts.network_retry_wait, attempt));
        interruptible_sleep(opts.network_retry_wait);
        continue;
      }
      throw ApiError(std::string("Network error: ") + e.what());
    } catch (const HttpReadError& e) {
      throw ApiError(e.what());
    }
  }
  throw ApiError("API call failed after retries");
}

}  // namespace velkor
