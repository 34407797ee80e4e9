#include "provider/message_list.h"

#include "platform/json_text.h"

namespace velkor {

MessageList::MessageList(const Json& list) {
  items_.reserve(list.size());
  for (const auto& message : list) items_.push_back(&message);
}

Json MessageList::to_json() const {
  Json list = Json::array();
  for (const Json* message : items_) list.push_back(*message);
  return list;
}

void append_wire(std::string& out, const MessageList& messages) {
  out += '[';
  bool first = true;
  for (const Json& message : messages) {
    if (!first) out += ", ";
    first = false;
    append_wire(out, message);
  }
  out += ']';
}

}  // namespace velkor
