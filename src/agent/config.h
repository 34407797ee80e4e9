// The configuration file ~/.velkorrc: lines of key=value over a table of defaults. Read anew at
// every call, never written here (the /config command writes it).
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// The file's lines are the bytes between line feeds, so a line separator, form feed or lone CR
// inside a comment never starts a live setting; the CR of a CR LF line counts as trailing blank.
// One line's key and value (both stripped), or nothing for a blank line, a comment ("#" first)
// or a line without "=".
std::optional<std::pair<std::string, std::string>> parse_config_line(std::string_view line);

// The file's bytes with `key` set to `value`. The line that gives the key its value (the last one
// naming it) is rewritten when it reads key=value, else a line is appended, so the new value is
// the one in effect. The written line ends as the file's lines do (CR LF or LF); every other line
// is kept byte for byte.
std::string with_config_key(std::string_view bytes, const std::string& key,
                            const std::string& value);

// A configuration value read as a whole decimal number (optional sign, surrounding blanks allowed);
// nothing when it is not one.
std::optional<long> parse_whole_number(const std::string& text);

}  // namespace velkor
