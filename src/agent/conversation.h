// The conversation of the Agent: its chat messages (JSON objects in the chat-completion format),
// with what the requests and the autosave need to know about them kept up to date as messages
// come and go, so that no turn has to go over the whole conversation again to learn it:
//   - the characters of each message's content, as the size estimates count them, their sum, and
//     the number and characters of the tool results that a large request cuts;
//   - a count of the changes that were not messages added at the end (edits), by which the
//     autosave tells a conversation that only grew from one that was changed.
//
// Reading is as of the JSON list it holds: size, indexing, iteration, and a const Json& wherever
// one is wanted. Every change goes through the members below; nothing is changed in place.
// Main thread only, as the Agent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "platform/json_text.h"

namespace velkor {

class Conversation {
 public:
  Conversation() = default;
  // The messages of the list `messages` (std::invalid_argument when it is not a list).
  explicit Conversation(Json messages);
  Conversation(const Conversation&) = default;
  Conversation(Conversation&&) = default;
  // Every assignment replaces the conversation: an edit.
  Conversation& operator=(Json messages);
  Conversation& operator=(const Conversation& other);
  Conversation& operator=(Conversation&& other);

  const Json& json() const { return list_; }
  operator const Json&() const { return list_; }  // NOLINT(google-explicit-constructor)

  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const Json& operator[](std::size_t i) const { return list_[i]; }
  const Json& front() const { return list_.front(); }
  const Json& back() const { return list_.back(); }
  Json::const_iterator begin() const { return list_.cbegin(); }
  Json::const_iterator end() const { return list_.cend(); }
  Json::const_reverse_iterator rbegin() const { return list_.crbegin(); }
  Json::const_reverse_iterator rend() const { return list_.crend(); }

  // Adds a message at the end (not an edit).
  void push_back(Json message);
  // Removes the messages from `first` up to `last`, or the one at `at`; both are edits.
  void erase(Json::const_iterator first, Json::const_iterator last);
  void erase(Json::const_iterator at);
  void clear();
  // The list, moved out; the conversation is left empty (an edit).
  Json take();

  // Characters of the content of every message (context.h, message_chars).
  std::size_t content_chars() const { return chars_; }
  std::size_t content_chars(std::size_t i) const { return measures_[i].chars; }
  // Whether message `i` is a tool result that a large request cuts (context.h), and how many
  // there are with how many characters in all.
  bool is_long_result(std::size_t i) const { return measures_[i].long_result; }
  std::size_t long_results() const { return long_results_; }
  std::size_t long_result_chars() const { return long_result_chars_; }

  // Edits made to this conversation since it was created; it never goes down.
  std::uint64_t edits() const { return edits_; }

 private:
  struct Measure {
    std::size_t chars = 0;
    bool long_result = false;
  };
  void add_measure(const Json& message);
  void remeasure();

  Json list_ = Json::array();
  std::vector<Measure> measures_;
  std::size_t chars_ = 0;
  std::size_t long_results_ = 0;
  std::size_t long_result_chars_ = 0;
  std::uint64_t edits_ = 0;
};

// The messages are compared; what is kept about them follows from the messages.
bool operator==(const Conversation& a, const Json& b);
std::ostream& operator<<(std::ostream& out, const Conversation& conversation);

}  // namespace velkor
