#include "agent/model_job.h"

#include "agent/agent.h"
#include "agent/terminal_display.h"
#include "platform/interrupt.h"
#include "term/safe_text.h"
#include "term/spinner.h"
#include "term/style.h"

namespace velkor {

bool run_model_job(Agent& agent, const std::string& label, const std::string& system,
                   const std::string& user, const ModelJobFinish& finish) {
  Json messages = Json::array(
      {Json{{"role", "system"}, {"content", system}}, Json{{"role", "user"}, {"content", user}}});
  Spinner spinner(label);
  spinner.start();
  try {
    ModelCallbacks callbacks;
    callbacks.on_notice = [&spinner](const ProviderNotice& n) {
      show_provider_notice(n, &spinner);
    };
    ApiResult result = agent.client->complete(messages, callbacks, nullptr, agent.settings);
    std::string status = finish(result.text);
    spinner.stop(status, bGRN);
    return true;
  } catch (const Interrupted&) {
    spinner.stop("interrupted", bYLW);
    throw;
  } catch (const std::exception& e) {
    spinner.stop("error: " + visible_controls(e.what()), bRED);
    return false;
  }
}

}  // namespace velkor
