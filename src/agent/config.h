// The configuration file ~/.velkorrc: lines of key=value over a table of defaults. Read anew at
// every call, never written here (the /config command writes it).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

// Ordered key/value pairs: the defaults first in their fixed order, then unknown keys in the order
// they first appear in the file.
class ConfigMap {
 public:
  std::optional<std::string> get(const std::string& key) const;
  void set(const std::string& key, const std::string& value);
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

const std::vector<std::pair<std::string, std::string>>& _CFG_DEFAULTS();
std::string config_file_path();
// The most bytes a configuration file is read with; a larger one counts as absent.
inline constexpr long long kMaxConfigBytes = 16LL << 20;
ConfigMap load_config();

// A configuration value read as a whole decimal number (optional sign, surrounding blanks allowed);
// nothing when it is not one.
std::optional<long> parse_whole_number(const std::string& text);

}  // namespace velkor
