#include "agent/context.h"

#include <optional>

#include "platform/json_text.h"
#include "platform/text.h"
#include "provider/catalogue.h"

namespace velkor {

long MODEL_CTX(const std::string& model_id) { return model_context_window(model_id); }

std::string content_text(const Json& message) {
  if (!message.is_object()) return "";
  auto it = message.find("content");
  if (it == message.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return dump_wire(*it);
}

namespace {

constexpr std::size_t kPruneAbove = 500;
constexpr std::size_t kPrunedKeeps = 200;
const char* const kPrunedMark = "\n...[pruned]";

// Characters of a message's content. Text content is measured where it is; only other shapes are
// made into text first.
std::size_t content_chars(const Json& m) {
  auto it = m.is_object() ? m.find("content") : m.end();
  if (it != m.end() && it->is_string()) return cp_len(it->get_ref<const std::string&>());
  return cp_len(content_text(m));
}

std::size_t list_chars(const Json& messages) {
  std::size_t chars = 0;
  for (const auto& m : messages) chars += content_chars(m);
  return chars;
}

bool past_prune_line(std::size_t chars, long window) {
  return static_cast<long long>(chars / 4) >= static_cast<long long>(window) * 3 / 4;
}

// The pruned content of a long tool message, or nothing when it is kept as it is.
std::optional<std::string> pruned_content(const Json& m) {
  if (!m.is_object() || m.value("role", Json()) != "tool") return std::nullopt;
  auto it = m.find("content");
  std::string other;
  std::string_view text;
  if (it != m.end() && it->is_string()) {
    text = it->get_ref<const std::string&>();
  } else {
    other = content_text(m);
    text = other;
  }
  if (cp_len(text) <= kPruneAbove) return std::nullopt;
  return cp_prefix(text, kPrunedKeeps) + kPrunedMark;
}

// A copy of `m` as a pruned request sends it: a long tool result is not copied whole only to be
// cut, and the members keep their order.
Json pruned_copy(const Json& m) {
  auto content = pruned_content(m);
  if (!content) return m;
  Json copy = Json::object();
  for (const auto& [key, value] : m.items()) {
    if (key == "content") {
      copy[key] = std::move(*content);
    } else {
      copy[key] = value;
    }
  }
  return copy;
}

}  // namespace

long _estimate_tokens(const Json& messages) { return static_cast<long>(list_chars(messages) / 4); }

Json _prune_if_needed(Json messages, long window) {
  if (!past_prune_line(list_chars(messages), window)) return messages;
  for (auto& m : messages) {
    if (auto content = pruned_content(m)) m["content"] = std::move(*content);
  }
  return messages;
}

Json _request_for(const Json& head, const Json& conversation, long window) {
  const bool prune = past_prune_line(list_chars(head) + list_chars(conversation), window);
  Json list = Json::array();
  auto& out = list.get_ref<Json::array_t&>();
  out.reserve(head.size() + conversation.size());
  for (const Json* part : {&head, &conversation}) {
    for (const auto& m : *part) out.push_back(prune ? pruned_copy(m) : m);
  }
  return list;
}

RequestSize measure_request(const Json& head, const Json& conversation, long window) {
  std::size_t chars = list_chars(head) + list_chars(conversation);
  RequestSize size;
  if (past_prune_line(chars, window)) {
    static const std::size_t kept = kPrunedKeeps + cp_len(kPrunedMark);
    for (const Json* part : {&head, &conversation}) {
      for (const auto& m : *part) {
        if (!m.is_object() || m.value("role", Json()) != "tool") continue;
        const std::size_t n = content_chars(m);
        if (n <= kPruneAbove) continue;
        chars -= n - kept;
        ++size.results_cut;
      }
    }
  }
  size.tokens = static_cast<long>(chars / 4);
  return size;
}

std::string results_cut_note(std::size_t cut) {
  return std::to_string(cut) + (cut == 1 ? " long tool result" : " long tool results") +
         " cut to fit the window";
}

}  // namespace velkor
