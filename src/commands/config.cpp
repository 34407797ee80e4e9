#include "commands/config.h"

#include "agent/agent.h"
#include "agent/config.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "term/report.h"
#include "term/style.h"

namespace velkor {
namespace {

void show_config() {
  Report report("Config");
  report.line(c(bBLK, "  " + config_file_path())).rule(40);
  const ConfigMap config = load_config();
  for (const auto& [key, value] : config.items()) report.row(key, value, 25, bYLW);
  print_lines(report.lines());
}

// Rewrites the raw bytes of the file, so comments keep their bytes (Latin-1 included) and their
// line separators.
void write_config_key(const std::string& key, const std::string& value) {
  const std::string path = config_file_path();
  std::string bytes;
  try {
    bytes = read_file_bytes(path, {.regular_only = true, .max_bytes = kMaxConfigBytes});
  } catch (const OsError& e) {
    if (e.err() != ENOENT) throw;
  }
  write_file_atomic(path, with_config_key(bytes, key, value), {.home_file = true});
}

}  // namespace

void cmd_config(Agent&, const std::string& rest) {
  if (strip(rest).empty()) {
    show_config();
    return;
  }
  if (rest.find('=') == std::string::npos) {
    print_usage("/config key=value");
    return;
  }
  std::string text = strip(rest);
  auto eq = text.find('=');
  std::string key = strip(text.substr(0, eq));
  std::string value = strip(text.substr(eq + 1));
  write_config_key(key, value);
  print_ok(key + " = " + value);
}

std::vector<CommandRow> config_rows() {
  return {
      {{"/config"}, cmd_config, ArgKind::none},
  };
}

}  // namespace velkor
