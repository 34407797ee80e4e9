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

std::size_t list_chars(const Json& messages) {
  std::size_t chars = 0;
  for (const auto& m : messages) chars += message_chars(m);
  return chars;
}

bool past_prune_line(std::size_t chars, long window) {
  return static_cast<long long>(chars / 4) >= static_cast<long long>(window) * 3 / 4;
}

std::string cut_text(std::string_view text) { return cp_prefix(text, kPrunedKeeps) + kPrunedMark; }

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
  return cut_text(text);
}

// A copy of the long tool result `m` as a pruned request sends it: its content is not copied whole
// only to be cut, and the members keep their order.
Json cut_copy(const Json& m) {
  Json copy = Json::object();
  for (const auto& [key, value] : m.items()) {
    if (key != "content") {
      copy[key] = value;
    } else if (value.is_string()) {
      copy[key] = cut_text(value.get_ref<const std::string&>());
    } else {
      copy[key] = cut_text(content_text(m));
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

std::size_t message_chars(const Json& m) {
  // Text content is measured where it is; only other shapes are made into text first.
  auto it = m.is_object() ? m.find("content") : m.end();
  if (it != m.end() && it->is_string()) return cp_len(it->get_ref<const std::string&>());
  return cp_len(content_text(m));
}

bool cut_when_large(const Json& m, std::size_t chars) {
  return chars > kPruneAbove && m.is_object() && m.value("role", Json()) == "tool";
}

void Request::add(Json message) {
  chars_ += message_chars(message);
  held_.push_back(std::make_unique<Json>(std::move(message)));
  list_.push_back(*held_.back());
}

void Request::refer(const Json& message, std::size_t chars) {
  chars_ += chars;
  list_.push_back(message);
}

Request request_for(Json head, const Conversation& conversation, long window) {
  const bool prune = past_prune_line(list_chars(head) + conversation.content_chars(), window);
  Request request;
  request.list_.reserve(head.size() + conversation.size());
  for (auto& m : head) {
    if (prune) {
      if (auto content = pruned_content(m)) {
        m["content"] = std::move(*content);
        ++request.results_cut_;
      }
    }
    request.add(std::move(m));
  }
  for (std::size_t i = 0; i < conversation.size(); ++i) {
    if (prune && conversation.is_long_result(i)) {
      request.add(cut_copy(conversation[i]));
      ++request.results_cut_;
    } else {
      request.refer(conversation[i], conversation.content_chars(i));
    }
  }
  return request;
}

RequestSize measure_request(const Json& head, const Conversation& conversation, long window) {
  std::size_t chars = list_chars(head) + conversation.content_chars();
  RequestSize size;
  if (past_prune_line(chars, window)) {
    static const std::size_t kept = kPrunedKeeps + cp_len(kPrunedMark);
    for (const auto& m : head) {
      const std::size_t n = message_chars(m);
      if (!cut_when_large(m, n)) continue;
      chars -= n - kept;
      ++size.results_cut;
    }
    chars -= conversation.long_result_chars() - conversation.long_results() * kept;
    size.results_cut += conversation.long_results();
  }
  size.tokens = static_cast<long>(chars / 4);
  return size;
}

std::string results_cut_note(std::size_t cut) {
  return std::to_string(cut) + (cut == 1 ? " long tool result" : " long tool results") +
         " cut to fit the window";
}

}  // namespace velkor
