// The turn loop's two collaborators, as interfaces so that tests can script the model and watch
// the tools: the model client makes one streamed model call, the tool runner runs one tool call.
// The defaults talk to the configured provider and run the registry's tools. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "agent/settings.h"
#include "platform/json_text.h"
#include "provider/api_client.h"
#include "tools/tool_result.h"

namespace velkor {

class ModelClient {
 public:
  virtual ~ModelClient() = default;
  // One model call with `messages`, offering `tools` (nullptr: none), with the model and token
  // budget of `settings`. Calls `on_token` with each piece of text as it streams. Raises ApiError
  // (the message is what the user sees after "Error: ") or Interrupted.
  virtual ApiResult complete(const Json& messages, const TokenCallback& on_token, const Json* tools,
                             const Settings& settings) = 0;
};

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // Never raises except Interrupted: failures come back as a TR with ok false.
  virtual TR run(const std::string& name, const Json& args, const std::string& workdir) = 0;
};

// The active provider of the key store, read anew at every call so that a stored key or a
// provider switch takes effect at the next request. A non-empty VELKOR_API_URL replaces the
// provider's endpoint (any OpenAI-compatible server).
class ProviderClient : public ModelClient {
 public:
  ApiResult complete(const Json& messages, const TokenCallback& on_token, const Json* tools,
                     const Settings& settings) override;
  // Stall time-out and retry waits; tests shorten them.
  ApiOptions options;
};

// run_tool of the tool registry.
class RegistryToolRunner : public ToolRunner {
 public:
  TR run(const std::string& name, const Json& args, const std::string& workdir) override;
};

}  // namespace velkor
