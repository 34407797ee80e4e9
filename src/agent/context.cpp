#include "agent/context.h"

#include "platform/text.h"

namespace velkor {

std::string content_text(const Json& message) {
  if (!message.is_object()) return "";
  auto it = message.find("content");
  if (it == message.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return dump_wire(*it);
}

long _estimate_tokens(const Json& messages) {
  std::size_t chars = 0;
  for (const auto& m : messages) chars += cp_len(content_text(m));
  return static_cast<long>(chars / 4);
}

Json _prune_if_needed(const Json& messages) {
  if (_estimate_tokens(messages) < MODEL_CTX * 3 / 4) return messages;
  Json out = Json::array();
  for (const auto& m : messages) {
    bool is_tool = m.is_object() && m.value("role", Json()) == "tool";
    std::string content = is_tool ? content_text(m) : "";
    if (is_tool && cp_len(content) > 500) {
      Json copy = m;
      copy["content"] = cp_prefix(content, 200) + "\n...[pruned]";
      out.push_back(std::move(copy));
    } else {
      out.push_back(m);
    }
  }
  return out;
}

}  // namespace velkor
