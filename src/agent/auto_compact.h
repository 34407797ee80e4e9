// Compaction of the agent's conversation (agent/compaction.h), automatic and by hand.
//
// Automatic: before a request whose estimate (the system prompt and the whole conversation, before
// any cutting) would pass compact_at × the window, the conversation is summarised first. Failure
// of any kind (an error, an empty summary, Ctrl+C) changes nothing: one warning, and the request
// goes out as it would have, long tool results cut. What the user sees goes to the agent's event
// sink (CompactionStarted, CompactionEnded); a record of what was dropped is written under
// ~/.velkor_sessions/.compactions/.
//
// By hand (/compact): the same summary request over the transcript with each content cut to its
// first 500 characters, and the same tail; failures are raised to the command.
//
// Main thread only.
#pragma once

#include <optional>
#include <string>

#include "agent/compaction.h"
#include "agent/model_client.h"

namespace velkor {

class Agent;

inline constexpr double kDefaultCompactAt = 0.85;

// compact_at as configured: nothing for "off"; else a number from 0.3 to 0.95. Any other value
// keeps the default and sets `warning` (without styling).
std::optional<double> parse_compact_at(const std::string& value, std::string* warning);

enum class AutoCompaction { not_needed, compacted, failed };

// Compacts when the next request would pass `at` of the window (never with `at` empty, nor when
// the conversation holds nothing a compaction could drop).
AutoCompaction compact_before_request(Agent& agent, std::optional<double> at);

// /compact: replaces the conversation. Raises what the model call raises and
// std::runtime_error("empty summary"), having changed nothing.
Compacted compact_by_hand(Agent& agent, const ModelCallbacks& callbacks);

}  // namespace velkor
