// Context-size estimates of message lists, and the pruning of long tool results from a request.
#pragma once

#include "platform/json_fwd.h"

namespace velkor {

inline constexpr long MODEL_CTX = 256000;

// The characters of every message's content (absent or null counts as empty) divided by 4.
long _estimate_tokens(const Json& messages);
// The list itself while its estimate is below three quarters of MODEL_CTX; otherwise the list in
// which every tool message longer than 500 characters keeps its first 200 and "\n...[pruned]".
// Taken by value: a caller that hands its list over (std::move) has it pruned in place.
Json _prune_if_needed(Json messages);
// The request list `head` followed by `conversation`, equal to _prune_if_needed of the two joined,
// but made in one copy of what is sent: a pruned tool result is never copied whole.
Json _request_for(const Json& head, const Json& conversation);

// The text of a message's content: "" when absent or null; other JSON values as wire text.
std::string content_text(const Json& message);

}  // namespace velkor
