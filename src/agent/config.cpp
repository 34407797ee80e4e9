#include "agent/config.h"

#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace velkor {

std::optional<std::string> ConfigMap::get(const std::string& key) const {
  for (const auto& [k, v] : items_)
    if (k == key) return v;
  return std::nullopt;
}

void ConfigMap::set(const std::string& key, const std::string& value) {
  for (auto& [k, v] : items_) {
    if (k == key) {
      v = value;
      return;
    }
  }
  items_.emplace_back(key, value);
}

const std::vector<std::pair<std::string, std::string>>& _CFG_DEFAULTS() {
  static const std::vector<std::pair<std::string, std::string>> defaults = {
      {"model", "stepfun/step-3.5-flash:free"},
      {"max_tokens", "8192"},
      {"thinking_collapse", "true"},
      {"thinking_threshold", "6"},
      {"tool_collapse_lines", "8"},
      {"patience_secs", "15"},
      {"confirm_destructive", "true"},
  };
  return defaults;
}

std::string config_file_path() { return home_path(".velkorrc"); }

ConfigMap load_config() {
  ConfigMap map;
  for (const auto& [k, v] : _CFG_DEFAULTS()) map.set(k, v);
  std::string text;
  try {
    // A FIFO or device in its place would hang start-up or exhaust memory: taken as absent.
    text = bytes_to_text(
        read_file_bytes(config_file_path(), {.regular_only = true, .max_bytes = kMaxConfigBytes}));
  } catch (const OsError&) {
    return map;
  } catch (const FileReadError&) {
    return map;
  }
  for (const std::string& raw : split_lines(text)) {
    std::string line = strip(raw);
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    map.set(strip(line.substr(0, eq)), strip(line.substr(eq + 1)));
  }
  return map;
}

std::optional<long> parse_whole_number(const std::string& text) {
  std::string t = strip(text);
  std::string digits = t;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits = digits.substr(1);
  if (digits.empty()) return std::nullopt;
  for (char ch : digits)
    if (ch < '0' || ch > '9') return std::nullopt;
  errno = 0;
  long v = std::strtol(t.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

}  // namespace velkor
