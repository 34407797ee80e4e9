#include "agent/settings.h"

#include "platform/text.h"

namespace velkor {
namespace {

void apply_number(const ConfigMap& config, const char* key, long& target,
                  std::vector<std::string>* warnings) {
  std::string value = config.get(key).value_or("");
  if (auto n = parse_whole_number(value)) {
    target = *n;
    return;
  }
  if (warnings)
    warnings->push_back(std::string(key) + " = '" + value + "' in " + config_file_path() +
                        " is not a whole number; using " + std::to_string(target));
}

// `base` with every configured value of `config` applied.
Settings apply_config(const ConfigMap& config, Settings base, std::vector<std::string>* warnings) {
  base.thinking_collapse = to_lower_ascii(config.get("thinking_collapse").value_or("")) != "false";
  apply_number(config, "thinking_threshold", base.thinking_threshold, warnings);
  apply_number(config, "tool_collapse_lines", base.tool_collapse_lines, warnings);
  apply_number(config, "max_tokens", base.max_tokens, warnings);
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
