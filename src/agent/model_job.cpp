#include "agent/model_job.h"

#include "agent/agent.h"
#include "agent/terminal_display.h"
#include "platform/interrupt.h"
#include "platform/key_watch.h"
#include "platform/line_editor.h"
#include "term/safe_text.h"
#include "term/spinner.h"
#include "term/style.h"

namespace velkor {

bool run_model_job(Agent& agent, const std::string& label, const std::string& system,
                   const std::string& user, const ModelJobFinish& finish) {
  return run_model_work(label, [&](const ModelCallbacks& callbacks) {
    Json messages = Json::array(
        {Json{{"role", "system"}, {"content", system}}, Json{{"role", "user"}, {"content", user}}});
    ApiResult result =
        agent.client->complete(MessageList(messages), callbacks, nullptr, agent.settings);
    return finish(result.text);
  });
}

bool run_model_work(const std::string& label, const ModelWork& work) {
  EscInterrupts esc(editor_takes_paste_markers());  // Esc stops the call as Ctrl+C does
  Spinner spinner(label);
  spinner.start();
  try {
    ModelCallbacks callbacks;
    callbacks.on_notice = [&spinner](const ProviderNotice& n) {
      show_provider_notice(n, &spinner);
    };
    std::string status = work(callbacks);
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
