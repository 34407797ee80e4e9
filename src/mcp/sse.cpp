#include "mcp/sse.h"

namespace velkor {

void SseReader::reset_event() {
  type_.clear();
  data_.clear();
  has_data_ = false;
  oversized_ = false;
}

std::optional<SseEvent> SseReader::feed(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    if (!has_data_ || (data_.empty() && !oversized_)) {
      reset_event();
      return std::nullopt;
    }
    SseEvent e;
    if (!type_.empty()) e.type = type_;
    e.data = std::move(data_);
    e.id = last_id_;
    e.oversized = oversized_;
    reset_event();
    return e;
  }
  if (line.front() == ':') return std::nullopt;
  const std::size_t colon = line.find(':');
  std::string_view field = line.substr(0, colon);
  std::string_view value =
      colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "data") {
    if (oversized_) return std::nullopt;
    if (data_.size() + value.size() + 1 > max_data_) {
      oversized_ = true;
      has_data_ = true;
      data_.clear();
      data_.shrink_to_fit();
      return std::nullopt;
    }
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    type_ = std::string(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_ = std::string(value);
  } else if (field == "retry") {
    if (!value.empty() && value.size() < 10 &&
        value.find_first_not_of("0123456789") == std::string_view::npos)
      retry_ms_ = std::stol(std::string(value));
  }
  return std::nullopt;
}

}  // namespace velkor
