// The messages of one model request, each held elsewhere: a request refers to the conversation's
// messages where they stand instead of copying them, and the body is written from the list.
//
// The list holds pointers only: every message must outlive the list and must not change while the
// list is used. Pure; any thread, as the values it refers to.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "platform/json_fwd.h"

namespace velkor {

class MessageList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Json;
    using difference_type = std::ptrdiff_t;
    using pointer = const Json*;
    using reference = const Json&;

    const_iterator() = default;
    explicit const_iterator(std::vector<const Json*>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    difference_type operator-(const const_iterator& other) const { return at_ - other.at_; }
    const_iterator operator+(difference_type n) const { return const_iterator(at_ + n); }
    bool operator==(const const_iterator& other) const = default;

   private:
    std::vector<const Json*>::const_iterator at_;
  };

  MessageList() = default;
  // Every element of the JSON list `list` (which must outlive this one), in order.
  explicit MessageList(const Json& list);

  void reserve(std::size_t n) { items_.reserve(n); }
  void push_back(const Json& message) { items_.push_back(&message); }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Json& operator[](std::size_t i) const { return *items_[i]; }
  const Json& back() const { return *items_.back(); }
  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }

  // A JSON list of copies of the messages: for a caller that keeps what was sent (tests).
  Json to_json() const;

 private:
  std::vector<const Json*> items_;
};

// Appends the wire form of the messages as one JSON list: the same text as dump_wire(to_json()),
// written without the copy.
void append_wire(std::string& out, const MessageList& messages);

}  // namespace velkor
