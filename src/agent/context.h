// Context-size estimates of message lists, the pruning of long tool results from a request, and the
// request itself. The window is the active model's context window in tokens (MODEL_CTX). Pure;
// any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "agent/conversation.h"
#include "platform/json_fwd.h"
#include "provider/message_list.h"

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

// The characters of a message's content as the estimates count them (of content_text).
std::size_t message_chars(const Json& message);
// Whether a large request cuts `message`, whose content has `chars` characters: a tool result
// longer than 500.
bool cut_when_large(const Json& message, std::size_t chars);

// The messages of one request: the head (the system prompt) and what a turn adds to it (a nudge)
// held here, the conversation's messages referred to where they stand and, once the whole is
// large, a cut copy held here in place of each long tool result. The list is the pruned form of
// the head followed by the conversation (_prune_if_needed of the two joined), made without
// copying a message of the conversation. Valid while the conversation is not changed.
class Request {
 public:
  Request() = default;
  Request(Request&&) = default;
  Request& operator=(Request&&) = default;

  const MessageList& messages() const { return list_; }
  // The estimate of what is sent (_estimate_tokens of the list).
  long tokens() const { return static_cast<long>(chars_ / 4); }
  // How many tool results the list cuts.
  std::size_t results_cut() const { return results_cut_; }
  // Adds `message` at the end, held here.
  void add(Json message);

 private:
  friend Request request_for(Json head, const Conversation& conversation, long window);
  // A request must not refer to a conversation that is gone when it is returned.
  Request request_for(Json head, Conversation&& conversation, long window) = delete;
  void refer(const Json& message, std::size_t chars);

  MessageList list_;
  std::vector<std::unique_ptr<Json>> held_;  // their addresses stay as the list grows
  std::size_t chars_ = 0;
  std::size_t results_cut_ = 0;
};

// The request of `head` followed by `conversation`, cut as _prune_if_needed cuts it for `window`.
// Goes over the conversation once, reading what it keeps about each message: nothing is counted.
Request request_for(Json head, const Conversation& conversation, long window);
// A request must not refer to a conversation that is gone when it is returned.
Request request_for(Json head, Conversation&& conversation, long window) = delete;

// What request_for of the same arguments would hold, measured without building it: its estimate
// and how many tool results it cuts (0 while the list is under the line). Counts the head only.
struct RequestSize {
  long tokens = 0;
  std::size_t results_cut = 0;
};
RequestSize measure_request(const Json& head, const Conversation& conversation, long window);

// What the context bar and /context say when tool results are cut: "1 long tool result cut to
// fit the window", "3 long tool results cut …".
std::string results_cut_note(std::size_t cut);

// The text of a message's content: "" when absent or null; other JSON values as wire text.
std::string content_text(const Json& message);

}  // namespace velkor
