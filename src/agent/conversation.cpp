#include "agent/conversation.h"

#include <ostream>
#include <stdexcept>

#include "agent/context.h"

namespace velkor {

Conversation::Conversation(Json messages) : list_(std::move(messages)) {
  if (!list_.is_array()) throw std::invalid_argument("a conversation is a list of messages");
  remeasure();
}

Conversation& Conversation::operator=(Json messages) {
  if (!messages.is_array()) throw std::invalid_argument("a conversation is a list of messages");
  list_ = std::move(messages);
  remeasure();
  ++edits_;
  return *this;
}

Conversation& Conversation::operator=(const Conversation& other) {
  if (this != &other) *this = Json(other.list_);
  return *this;
}

Conversation& Conversation::operator=(Conversation&& other) {
  if (this != &other) *this = other.take();
  return *this;
}

void Conversation::push_back(Json message) {
  add_measure(message);
  list_.push_back(std::move(message));
}

void Conversation::erase(Json::const_iterator first, Json::const_iterator last) {
  const auto from = static_cast<std::size_t>(first - list_.cbegin());
  const auto to = static_cast<std::size_t>(last - list_.cbegin());
  for (std::size_t i = from; i < to; ++i) {
    const Measure& m = measures_[i];
    chars_ -= m.chars;
    if (m.long_result) {
      --long_results_;
      long_result_chars_ -= m.chars;
    }
  }
  list_.erase(first, last);
  measures_.erase(measures_.begin() + static_cast<std::ptrdiff_t>(from),
                  measures_.begin() + static_cast<std::ptrdiff_t>(to));
  ++edits_;
}

void Conversation::erase(Json::const_iterator at) { erase(at, at + 1); }

void Conversation::clear() { *this = Json::array(); }

Json Conversation::take() {
  Json list = std::move(list_);
  list_ = Json::array();
  remeasure();
  ++edits_;
  return list;
}

void Conversation::add_measure(const Json& message) {
  Measure m;
  m.chars = message_chars(message);
  m.long_result = cut_when_large(message, m.chars);
  chars_ += m.chars;
  if (m.long_result) {
    ++long_results_;
    long_result_chars_ += m.chars;
  }
  measures_.push_back(m);
}

void Conversation::remeasure() {
  measures_.clear();
  measures_.reserve(list_.size());
  chars_ = long_results_ = long_result_chars_ = 0;
  for (const auto& message : list_) add_measure(message);
}

bool operator==(const Conversation& a, const Json& b) { return a.json() == b; }

std::ostream& operator<<(std::ostream& out, const Conversation& conversation) {
  return out << conversation.json();
}

}  // namespace velkor
