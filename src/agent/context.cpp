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
  for (const auto& m : messages) {
    // Text content is measured where it is; only other shapes are made into text first.
    auto it = m.is_object() ? m.find("content") : m.end();
    if (it != m.end() && it->is_string()) {
      chars += cp_len(it->get_ref<const std::string&>());
    } else {
      chars += cp_len(content_text(m));
    }
  }
  return static_cast<long>(chars / 4);
}

Json _prune_if_needed(Json messages) {
  if (_estimate_tokens(messages) < MODEL_CTX * 3 / 4) return messages;
  for (auto& m : messages) {
    if (!m.is_object() || m.value("role", Json()) != "tool") continue;
    std::string content = content_text(m);
    if (cp_len(content) > 500) m["content"] = cp_prefix(content, 200) + "\n...[pruned]";
  }
  return messages;
}

}  // namespace velkor
