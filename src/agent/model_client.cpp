#include "agent/model_client.h"

#include <cstdlib>

#include "provider/providers.h"

namespace velkor {

ApiResult ProviderClient::complete(const MessageList& messages, const ModelCallbacks& callbacks,
                                   const Json* tools, const Settings& settings) {
  const char* url = std::getenv("VELKOR_API_URL");
  ApiRequest request = provider_request(_load_keys(), url ? url : "", settings.model_id,
                                        settings.max_tokens, tools, callbacks.on_notice);
  ApiOptions opts = options;
  opts.max_retries = static_cast<int>(settings.max_retries);
  opts.connect_timeout = static_cast<double>(settings.connect_timeout);
  opts.on_notice = callbacks.on_notice;
  return api_call(request, messages, callbacks.on_token, opts);
}

}  // namespace velkor
