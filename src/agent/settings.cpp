#include "agent/settings.h"

#include <climits>

#include "platform/text.h"
#include "term/safe_text.h"

namespace velkor {
namespace {

std::vector<std::string> split_on_commas(const std::string& list) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    parts.push_back(strip(list.substr(start, comma - start)));
    start = comma + 1;
  }
  return parts;
}

// `low`..`high`: the values that make sense; any other is reported and the default kept.
void apply_number(const ConfigMap& config, const char* key, long& target,
                  std::vector<std::string>* warnings, long low = LONG_MIN, long high = LONG_MAX) {
  std::string value = config.get(key).value_or("");
  auto n = parse_whole_number(value);
  if (n && *n >= low && *n <= high) {
    target = *n;
    return;
  }
  if (!warnings) return;
  std::string what = "is not a whole number";
  if (low != LONG_MIN) what += " from " + std::to_string(low) + " to " + std::to_string(high);
  warnings->push_back(std::string(key) + " = '" + visible_name(value) + "' in " +
                      visible_name(config_file_path()) + " " + what + "; using " +
                      std::to_string(target));
}

void warn_value(const char* key, const std::string& value, const std::string& choices,
                const std::string& kept, std::vector<std::string>* warnings) {
  if (!warnings) return;
  warnings->push_back(std::string(key) + " = '" + value + "' in " + config_file_path() +
                      " is not one of " + choices + "; using " + kept);
}

// A switch written as one of two words (any case); anything else is reported and `target` kept.
void apply_switch(const ConfigMap& config, const char* key, const char* on, const char* off,
                  bool& target, std::vector<std::string>* warnings) {
  auto given = config.get(key);
  if (!given) return;
  const std::string& value = *given;
  std::string word = to_lower_ascii(strip(value));
  if (word == on || word == off) {
    target = word == on;
    return;
  }
  warn_value(key, value, std::string(on) + ", " + off, target ? on : off, warnings);
}

void apply_sandbox(const ConfigMap& config, SandboxSettings& s,
                   std::vector<std::string>* warnings) {
  if (auto value = config.get("sandbox")) {
    if (auto mode = parse_sandbox_mode(*value))
      s.mode = *mode;
    else
      warn_value("sandbox", *value, "off, workspace, read-only", sandbox_mode_name(s.mode),
                 warnings);
  }
  apply_switch(config, "sandbox_network", "on", "off", s.network, warnings);
  apply_switch(config, "sandbox_required", "true", "false", s.required, warnings);
}

// `base` with every configured value of `config` applied.
Settings apply_config(const ConfigMap& config, Settings base, std::vector<std::string>* warnings) {
  base.thinking_collapse = to_lower_ascii(config.get("thinking_collapse").value_or("")) != "false";
  apply_number(config, "thinking_threshold", base.thinking_threshold, warnings);
  apply_number(config, "tool_collapse_lines", base.tool_collapse_lines, warnings);
  apply_number(config, "max_tokens", base.max_tokens, warnings);
  apply_number(config, "max_retries", base.max_retries, warnings, 0, 100);
  apply_number(config, "connect_timeout", base.connect_timeout, warnings, 1, 24 * 3600);
  apply_number(config, "instruction_bytes", base.instruction_bytes, warnings, 0, 1L << 30);
  base.instruction_files.clear();
  for (const auto& part : split_on_commas(config.get("instruction_files").value_or("")))
    if (!part.empty()) base.instruction_files.push_back(part);
  apply_sandbox(config, base.sandbox, warnings);
  base.model_id = config.get("model").value_or("");
  return base;
}

}  // namespace

Settings settings_from_config(const ConfigMap& config, std::vector<std::string>* warnings) {
  return apply_config(config, default_settings(), warnings);
}

const Settings& default_settings() {
  static const Settings defaults = [] {
    ConfigMap config;
    for (const auto& [key, value] : _CFG_DEFAULTS()) config.set(key, value);
    return apply_config(config, Settings{}, nullptr);
  }();
  return defaults;
}

}  // namespace velkor
