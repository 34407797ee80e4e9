// Context-size estimates of message lists, and the pruning of long tool results from a request.
// The window is the active model's context window in tokens (MODEL_CTX). Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/json_fwd.h"

namespace velkor {

// The context window of the model `model_id` in tokens: its catalogue or saved window, else
// 128,000 (provider/catalogue.h). Reads the custom models file.
long MODEL_CTX(const std::string& model_id);

// The characters of every message's content (absent or null counts as empty) divided by 4.
long _estimate_tokens(const Json& messages);
// The list itself while its estimate is below three quarters of `window`; otherwise the list in
// which every tool message longer than 500 characters keeps its first 200 and "\n...[pruned]".
// Taken by value: a caller that hands its list over (std::move) has it pruned in place.
Json _prune_if_needed(Json messages, long window);
// The request list `head` followed by `conversation`, equal to _prune_if_needed of the two joined,
// but made in one copy of what is sent: a pruned tool result is never copied whole.
Json _request_for(const Json& head, const Json& conversation, long window);
// What _request_for of the same arguments would hold, measured without building it: its estimate
// and how many tool results it cuts (0 while the list is under the line).
struct RequestSize {
  long tokens = 0;
  std::size_t results_cut = 0;
};
RequestSize measure_request(const Json& head, const Json& conversation, long window);
// What the context bar and /context say when tool results are cut: "1 long tool result cut to
// fit the window", "3 long tool results cut …".
std::string results_cut_note(std::size_t cut);

// The text of a message's content: "" when absent or null; other JSON values as wire text.
std::string content_text(const Json& message);

}  // namespace velkor
