#include "driver/main_entry.h"

#include <cstdio>

#include "agent/agent.h"
#include "agent/config.h"
#include "commands/table.h"
#include "driver/cli.h"
#include "driver/history.h"
#include "driver/prompt.h"
#include "driver/slash.h"
#include "platform/allocator.h"
#include "platform/cursor.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "provider/providers.h"
#include "term/screens.h"
#include "term/style.h"

namespace velkor {
namespace {

// Applies one whole-number setting; a value that is not one is reported and the default kept.
void apply_number(const ConfigMap& config, const char* key, long& target) {
  std::string value = config.get(key).value_or("");
  if (auto n = parse_whole_number(value)) {
    target = *n;
    return;
  }
  p(c(bYLW, "  ⚠  " + std::string(key) + " = '" + value + "' in " + config_file_path() +
                " is not a whole number; using " + std::to_string(target)));
}

void apply_config(const ConfigMap& config) {
  THINKING_COLLAPSE = to_lower_ascii(config.get("thinking_collapse").value_or("")) != "false";
  apply_number(config, "thinking_threshold", THINKING_THRESHOLD);
  apply_number(config, "tool_collapse_lines", TOOL_COLLAPSE_LINES);
  apply_number(config, "max_tokens", MAX_TOKENS);
  MODEL_ID = config.get("model").value_or("");
}

std::string read_all_stdin() { return decode_utf8_lossy(read_stdin_bytes()); }

BannerInfo banner_info(const std::string& workdir) {
  BannerInfo info;
  info.workdir = workdir;
  info.has_key = _has_key();
  info.active_provider = _active_provider();
  for (const auto& provider : PROVIDERS) info.providers.push_back({provider.key, provider.label});
  info.model_id = MODEL_ID;
  return info;
}

void interrupted_note() {
  p();
  p(c(bYLW, "  ⚠  Interrupted."));
}

void dispatch(const std::string& line, Agent& agent) {
  if (line[0] == '!') {
    try {
      cmd_run(agent, line.substr(1));
    } catch (const Interrupted&) {
      throw;
    } catch (const std::exception& e) {
      p(c(bRED, "  Error: " + std::string(e.what())));
    }
    return;
  }
  if (line[0] == '/') {
    bool handled;
    try {
      handled = handle_slash(line, agent);
    } catch (const Interrupted&) {
      throw;
    } catch (const ExitRequest&) {
      throw;
    } catch (const std::exception& e) {
      p(c(bRED, "  Error: " + std::string(e.what())));
      return;
    }
    if (!handled) p(c(bRED, "  Unknown command: " + split_ws(line).front() + "  · /help"));
    return;
  }
  agent.chat(line);
}

int main_loop(Agent& agent) {
  install_completion(agent);
  while (true) {
    std::string line;
    try {
      line = strip(get_input(agent));
    } catch (const Interrupted&) {
      p();
      p(c(bBLK, "  Ctrl+C · /exit to quit"));
      continue;
    }
    if (line.empty()) continue;
    try {
      dispatch(line, agent);
    } catch (const Interrupted&) {
      out_write(SHOW);
      interrupted_note();
    } catch (const ExitRequest&) {
      return 0;
    }
    // A Ctrl+C that arrived after the last waiting point belongs to the finished work.
    take_interrupt();
  }
}

}  // namespace

int velkor_main(int argc, char** argv) {
  CliResult cli = parse_command_line(argc, argv);
  if (cli.kind == CliResult::Kind::error) {
    std::fputs(usage_text().c_str(), stderr);
    std::fprintf(stderr, "velkor: error: %s\n", cli.error.c_str());
    return 2;
  }
  if (cli.kind == CliResult::Kind::help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  const CliOptions& opts = cli.options;
  if (opts.version) {
    std::printf("Velkor CLI v%s\n", VERSION.c_str());
    return 0;
  }
  tune_allocator();
  install_interrupt_handlers();
  install_cursor_restore();

  ConfigMap config = load_config();
  apply_config(config);
  if (opts.model && !opts.model->empty()) MODEL_ID = *opts.model;

  std::string workdir = _resolve(current_dir(), opts.workdir);
  if (!is_directory(workdir)) {
    p(c(bRED, "Error: '" + workdir + "' is not a directory."));
    return 1;
  }
  _load_hist();
  Agent agent(workdir);
  if (opts.no_confirm || to_lower_ascii(config.get("confirm_destructive").value_or("")) == "false")
    agent._confirm_destructive = false;

  if (!opts.no_banner) print_banner(banner_info(agent.workdir));
  if (!agent.memory.notes.empty()) {
    p(c(bBLK, "  ◦ Project memory loaded (" + std::to_string(line_count(agent.memory.notes)) +
                  " lines)"));
    p();
  }

  try {
    if (opts.prompt && !opts.prompt->empty()) {
      agent.chat(*opts.prompt);
      return 0;
    }
    if (!is_terminal(0)) {
      std::string task = strip(read_all_stdin());
      if (!task.empty()) {
        if (!opts.no_banner)
          p(c(bBLK, "  ◦ piped input: " + cp_prefix(task, 80) + (cp_len(task) > 80 ? "..." : "")));
        agent.chat(task);
      }
      return 0;
    }
  } catch (const Interrupted&) {
    // A one-shot task that Ctrl+C ends ends the process, with the shell's status for SIGINT.
    out_write(SHOW);
    interrupted_note();
    return 130;
  }
  return main_loop(agent);
}

}  // namespace velkor
