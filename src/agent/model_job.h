// A command's own model job: one model call outside the conversation, with a system message and a
// user message of the command's, no tools and no echo, while a spinner runs.
#pragma once

#include <functional>
#include <string>

#include "agent/model_client.h"

namespace velkor {

class Agent;

// Called with the reply text while the spinner still runs. Makes the command's change and returns
// the spinner's final status (shown in green). A failure it raises (std::exception) is shown like
// a failed model call; it must then have changed nothing.
using ModelJobFinish = std::function<std::string(const std::string& reply)>;

// Starts a spinner labelled `label` (patience 15 s) and makes the call through the agent's model
// client with the agent's settings. Returns true when `finish` succeeded. A failed call or finish
// stops the spinner with "error: <message>" in red and returns false. Ctrl+C stops it with
// "interrupted" in yellow and passes Interrupted on.
bool run_model_job(Agent& agent, const std::string& label, const std::string& system,
                   const std::string& user, const ModelJobFinish& finish);

// The same spinner around `work`, which makes its model calls (with the callbacks handed in, which
// show the provider's notices with the spinner) and its change itself and returns the final
// status; its failures are shown and its interrupt passed on in the same way.
using ModelWork = std::function<std::string(const ModelCallbacks& callbacks)>;
bool run_model_work(const std::string& label, const ModelWork& work);

}  // namespace velkor
