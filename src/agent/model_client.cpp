#include "agent/model_client.h"

#include <cstdlib>

#include "provider/providers.h"
#include "tools/registry.h"

namespace velkor {

ApiResult ProviderClient::complete(const Json& messages, const TokenCallback& on_token,
                                   const Json* tools, const Settings& settings) {
  const char* url = std::getenv("VELKOR_API_URL");
  ApiRequest request =
      provider_request(_load_keys(), url ? url : "", settings.model_id, settings.max_tokens, tools);
  return api_call(request, messages, on_token, options);
}

TR RegistryToolRunner::run(const std::string& name, const Json& args, const std::string& workdir) {
  return run_tool(name, args, workdir);
}

}  // namespace velkor
