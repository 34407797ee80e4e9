// The model client: one streamed model call, as an interface so that tests can script the model.
// The default talks to the configured provider. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "agent/settings.h"
#include "platform/json_fwd.h"
#include "provider/api_client.h"
#include "provider/message_list.h"

namespace velkor {

// What a model call reports while it runs; either may be empty.
struct ModelCallbacks {
  TokenCallback on_token;    // each piece of reply text, as it streams
  NoticeCallback on_notice;  // the provider's waits, stalls and key warnings
};

class ModelClient {
 public:
  virtual ~ModelClient() = default;
  // One model call with `messages`, offering `tools` (nullptr: none), with the model and token
  // budget of `settings`. The messages are the caller's, referred to for the length of the call.
  // Raises ApiError (the message is what the user sees after "Error: ") or Interrupted.
  virtual ApiResult complete(const MessageList& messages, const ModelCallbacks& callbacks,
                             const Json* tools, const Settings& settings) = 0;
};

// The active provider of the key store, read anew at every call so that a stored key or a
// provider switch takes effect at the next request. A non-empty VELKOR_API_URL replaces the
// provider's endpoint (any OpenAI-compatible server).
class ProviderClient : public ModelClient {
 public:
  ApiResult complete(const MessageList& messages, const ModelCallbacks& callbacks,
                     const Json* tools, const Settings& settings) override;
  // Stall time-out and the clock of retry waits; tests shorten them. The retries and the header
  // time-out come from the settings of each call.
  ApiOptions options;
};

}  // namespace velkor
