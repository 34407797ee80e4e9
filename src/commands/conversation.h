// Conversation commands: clearing, listing and taking back the conversation, its context usage, the
// session's counters, and the confirmation and folding switches. None of them reads its rest.
//
// Messages may come from a saved file: a message without a `role` text shows as "?", is passed
// over by /undo, and makes /redo and /retry fail (an exception naming the message) when the search
// for the last user message meets it. Content that is absent or null counts as empty text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commands/table.h"
#include "platform/json_fwd.h"

namespace velkor {

class Agent;
class MessageList;
struct Settings;

void cmd_clear(Agent& agent, const std::string& rest);
void cmd_history(Agent& agent, const std::string& rest);
void cmd_undo(Agent& agent, const std::string& rest);
void cmd_redo(Agent& agent, const std::string& rest);
void cmd_retry(Agent& agent, const std::string& rest);
void cmd_context(Agent& agent, const std::string& rest);
void cmd_stats(Agent& agent, const std::string& rest);
void cmd_cost(Agent& agent, const std::string& rest);
void cmd_noconfirm(Agent& agent, const std::string& rest);
void cmd_think(Agent& agent, const std::string& rest);

// The pure builders behind the printing commands: the lines to print, empty lines included.
std::vector<std::string> history_lines(const Json& messages);
// /context: `request` is what the next request would carry (the system prompt and the
// conversation, long tool results cut), measured against `window`; `messages` is how many the
// conversation holds and `results_cut` how many tool results the request cuts.
std::vector<std::string> context_lines(const MessageList& request, std::size_t messages,
                                       const std::string& model_id, long window,
                                       std::size_t results_cut = 0);
std::vector<std::string> stats_lines(const Agent& agent, std::chrono::system_clock::time_point now);
// `free_model`: the active provider is openrouter and the model id ends in ":free".
std::vector<std::string> cost_lines(const Settings& settings, bool free_model);

// Index of the last message whose role is "user", passing over messages without a role; nullopt
// when there is none.
std::optional<std::size_t> last_user_message(const Json& messages);

}  // namespace velkor
