#include "agent/config.h"

#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "term/report.h"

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
      {"max_retries", "2"},
      {"connect_timeout", "30"},
      {"compact_at", "0.85"},
      {"instruction_files", "CLAUDE.md,GEMINI.md"},
      {"instruction_bytes", "32768"},
      {"sandbox", "off"},
      {"sandbox_network", "off"},
      {"sandbox_required", "false"},
  };
  return defaults;
}

std::string config_file_path() { return home_path(".velkorrc"); }

namespace {

// A line of the file: bytes [begin, end) and whether a line feed follows them.
struct RawLine {
  std::size_t begin, end;
  bool terminated;
};

std::vector<RawLine> lf_lines(std::string_view bytes) {
  std::vector<RawLine> lines;
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) {
      lines.push_back({pos, bytes.size(), false});
      break;
    }
    lines.push_back({pos, lf, true});
    pos = lf + 1;
  }
  return lines;
}

bool ends_with_cr(std::string_view bytes, const RawLine& l) {
  return l.end > l.begin && bytes[l.end - 1] == '\r';
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_config_line(std::string_view line) {
  std::string text = strip(decode_utf8_lossy(line));
  if (text.empty() || text[0] == '#') return std::nullopt;
  auto eq = text.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return std::pair{strip(text.substr(0, eq)), strip(text.substr(eq + 1))};
}

ConfigMap load_config() {
  ConfigMap map;
  for (const auto& [k, v] : _CFG_DEFAULTS()) map.set(k, v);
  std::string bytes;
  try {
    // A FIFO or device in its place would hang start-up or exhaust memory: taken as absent.
    bytes =
        read_file_bytes(config_file_path(), {.regular_only = true, .max_bytes = kMaxConfigBytes});
  } catch (const OsError& e) {
    if (e.err() == EISDIR) print_warning_once(std::string(e.what()) + ": no settings read from it");
    return map;
  } catch (const FileReadError& e) {
    print_warning_once(std::string(e.what()) + ": no settings read from it");
    return map;
  }
  for (const RawLine& l : lf_lines(bytes)) {
    if (auto kv = parse_config_line(std::string_view(bytes).substr(l.begin, l.end - l.begin))) {
      map.set(kv->first, kv->second);
    }
  }
  return map;
}

std::string with_config_key(std::string_view bytes, const std::string& key,
                            const std::string& value) {
  const std::vector<RawLine> lines = lf_lines(bytes);
  auto text_of = [&](const RawLine& l) { return bytes.substr(l.begin, l.end - l.begin); };
  std::optional<std::size_t> in_effect;
  std::string eol = "\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto kv = parse_config_line(text_of(lines[i]));
    if (kv && kv->first == key) in_effect = i;
    if (lines[i].terminated) eol = ends_with_cr(bytes, lines[i]) ? "\r\n" : "\n";
  }
  const std::string setting = key + "=" + value;
  if (in_effect && starts_with(strip(decode_utf8_lossy(text_of(lines[*in_effect]))), key + "=")) {
    const RawLine& l = lines[*in_effect];
    std::string out(bytes.substr(0, l.begin));
    out += setting;
    if (!l.terminated) return out + eol;
    out += ends_with_cr(bytes, l) ? "\r\n" : "\n";
    out.append(bytes.substr(l.end + 1));
    return out;
  }
  std::string out(bytes);
  if (!out.empty() && out.back() != '\n') out += eol;
  return out + setting + eol;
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
