// The streamed chat-completion client: every model request goes through `api_call`.
//
// One call sends the conversation to the endpoint of its ApiRequest as a streamed request, hands
// each piece of reply text to `on_token` as soon as its line has been read, gathers the streamed
// tool-call fragments into whole calls, and returns the reply text, the finish reason and the
// calls.
//
// Attempts: up to API_RETRIES. A rate-limit answer (429) waits 10 s and tries again, a request
// that could not be sent waits 2 s and tries again, each announced to `on_notice` before the
// wait; every other failure ends the call at once with an ApiError. Nothing here prints. A stream
// that stays silent for STREAM_STALL_TIMEOUT is not a failure: what arrived is returned, cut at a
// sentence end past the middle and marked as truncated.
//
// Ctrl+C during any wait (connecting, streaming, the pause before a retry) raises Interrupted at
// once; the response is closed. Each attempt runs one reader thread (see platform/http_stream.h);
// `on_token` and every other callback run on the calling thread. The key is never printed.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/json_text.h"
#include "provider/providers.h"
#include "provider/tool_call.h"

namespace velkor {

inline constexpr int API_RETRIES = 3;
inline constexpr double API_TIMEOUT = 180;          // seconds: connecting, and every single wait
inline constexpr double STREAM_STALL_TIMEOUT = 60;  // seconds between two lines of a stream
inline constexpr double RATE_LIMIT_WAIT = 10;       // seconds before trying again after a 429
inline constexpr double NETWORK_RETRY_WAIT = 2;  // seconds before trying again after a send failure

struct ApiResult {
  std::string text;
  std::string finish_reason = "stop";
  std::vector<ToolCall> tool_calls;  // ascending stream index
};

// Something the caller may want to tell the user while a call runs.
struct ProviderNotice {
  enum class Kind {
    rate_limited,   // a 429: the next attempt comes after `wait_secs`
    network_retry,  // the request could not be sent: the next attempt comes after `wait_secs`
    stalled,        // the stream went silent; what arrived is used
    key_not_sent,   // the `provider` key holds a control character and is not sent
  };
  Kind kind = Kind::stalled;
  double wait_secs = 0;
  int attempt = 0;  // the attempt that failed, counted from 1
  int status = 0;   // the HTTP status, when there was one
  std::string provider;
};
using NoticeCallback = std::function<void(const ProviderNotice&)>;

struct ApiOptions {
  double stall_timeout = STREAM_STALL_TIMEOUT;
  double rate_limit_wait = RATE_LIMIT_WAIT;
  double network_retry_wait = NETWORK_RETRY_WAIT;
  double http_timeout = API_TIMEOUT;
  int retries = API_RETRIES;
  // Called on the calling thread when the stream opens a new tool call (with its stream index),
  // for instance to let a spinner say that a tool call is being assembled. May be empty.
  std::function<void(long long index)> on_tool_call;
  // Called on the calling thread before each wait for another attempt and when a stream stalls.
  // May be empty.
  NoticeCallback on_notice;
};

// The message is what the user sees after "  Error: ".
struct ApiError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Everything one request sends besides the messages. Nothing here is read from elsewhere.
struct ApiRequest {
  std::string url;     // the complete endpoint URL
  HeaderList headers;  // Authorization first, then Content-Type and the provider's own headers
  std::string model;   // the model id, sent unchecked
  long max_tokens = 0;
  const Json* tools = nullptr;  // the tool schemas to offer, or nullptr to offer none
};

// The request for the active provider of a key store reading: its endpoint (`url_override`
// instead when not empty), the bearer key and the provider's headers. Raises ApiError with
// no_key_message() when the active provider has no key; a key that cannot be sent is announced
// to `on_notice` (may be empty) first.
ApiRequest provider_request(const Json& keys, const std::string& url_override,
                            const std::string& model, long max_tokens, const Json* tools,
                            const NoticeCallback& on_notice = {});

using TokenCallback = std::function<void(const std::string&)>;

// `messages`: the chat messages, sent unchanged. `on_token`: called with every non-empty text
// fragment, in order; may be empty. Raises ApiError or Interrupted.
ApiResult api_call(const ApiRequest& request, const Json& messages, const TokenCallback& on_token,
                   const ApiOptions& opts = {});

// "No API key configured. Run /key <provider> to set one.\n  Supported providers: ..."
std::string no_key_message();

}  // namespace velkor
