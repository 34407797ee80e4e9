// The streamed chat-completion client: every model request goes through `api_call`.
//
// One call sends the conversation to the endpoint of its ApiRequest as a streamed request, hands
// each piece of reply text to `on_token` as soon as its line has been read, gathers the streamed
// tool-call fragments into whole calls, and returns the reply text, the finish reason and the
// calls.
//
// Attempts: the first and up to `max_retries` more, as provider/retry_policy.h decides (a
// connection that failed before any reply byte, 408, 409, 429, 5xx; the server's wait or a
// backoff). Each wait is announced to `on_notice` before it starts; every other failure ends the
// call with an ApiError. Nothing here prints. A stream that stays silent for STREAM_STALL_TIMEOUT
// is not a failure: what arrived is returned, cut at a sentence end past the middle and marked
// as truncated. A stream that breaks after its first text is never sent again (the text may have
// been shown): it ends the same way, marked as cut off. A server that sends no status and headers
// within `connect_timeout` fails the call.
//
// Ctrl+C during any wait (connecting, streaming, the pause before a retry) raises Interrupted at
// once; the response is closed. Each attempt runs one reader thread (see platform/http_stream.h);
// `on_token` and every other callback run on the calling thread. The key is never printed.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/json_fwd.h"
#include "provider/message_list.h"
#include "provider/providers.h"
#include "provider/retry_policy.h"
#include "provider/tool_call.h"

namespace velkor {

inline constexpr double API_TIMEOUT = 180;          // seconds: connecting, and every single wait
inline constexpr double STREAM_STALL_TIMEOUT = 60;  // seconds between two lines of a stream
inline constexpr double CONNECT_TIMEOUT = 30;       // seconds until the response headers arrive

struct ApiResult {
  std::string text;
  std::string finish_reason = "stop";
  std::vector<ToolCall> tool_calls;  // ascending stream index
};

// Something the caller may want to tell the user while a call runs.
struct ProviderNotice {
  enum class Kind {
    retrying,         // the attempt failed; retry number `attempt` of `max_retries` comes after
                      // `wait_secs`; `status` 0 means the connection failed (`reason` says how)
    stalled,          // the stream went silent; what arrived is used
    connection_lost,  // the stream broke after text had arrived; what arrived is used
    key_not_sent,     // the `provider` key holds a control character and is not sent
    line_dropped,     // the stream held a line over the line limit, left out of the reply; told
                      // once the reply has ended
  };
  Kind kind = Kind::stalled;
  double wait_secs = 0;
  int attempt = 0;
  int max_retries = 0;
  int status = 0;
  std::string reason;
  std::string provider;
};
using NoticeCallback = std::function<void(const ProviderNotice&)>;

struct ApiOptions {
  double stall_timeout = STREAM_STALL_TIMEOUT;
  double http_timeout = API_TIMEOUT;
  double connect_timeout = CONNECT_TIMEOUT;  // 0: only http_timeout applies
  int max_retries = DEFAULT_MAX_RETRIES;     // 0: one attempt only
  // The pause before another attempt; must raise Interrupted on Ctrl+C. Empty: a real,
  // interruptible sleep. Tests record the waits instead.
  std::function<void(double seconds)> sleep;
  // Seconds since the epoch, to read a date in "retry-after". Empty: the system clock.
  std::function<double()> now;
  // A number in [0, 1) for the jitter of backoff waits. Empty: random.
  std::function<double()> jitter;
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
  std::string provider;  // the provider key the request is made for, named in hints
  std::string url;       // the complete endpoint URL
  HeaderList headers;    // Authorization first, then Content-Type and the provider's own headers
  std::string model;     // the model id, sent unchecked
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

// `messages`: the chat messages, sent unchanged (written straight into the body). `on_token`:
// called with every non-empty text fragment, in order; may be empty. Raises ApiError or
// Interrupted.
ApiResult api_call(const ApiRequest& request, const MessageList& messages,
                   const TokenCallback& on_token, const ApiOptions& opts = {});
// The same with the messages of a JSON list.
ApiResult api_call(const ApiRequest& request, const Json& messages, const TokenCallback& on_token,
                   const ApiOptions& opts = {});

// "No API key configured. Run /key <provider> to set one.\n  Supported providers: ..."
std::string no_key_message();

}  // namespace velkor
