#include "driver/main_entry.h"

#include <cstdio>

#include "agent/agent.h"
#include "agent/config.h"
#include "commands/files_shell.h"
#include "driver/cli.h"
#include "driver/history.h"
#include "driver/prompt.h"
#include "driver/slash.h"
#include "platform/allocator.h"
#include "platform/cursor.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "platform/version.h"
#include "provider/providers.h"
#include "term/safe_text.h"
#include "term/screens.h"
#include "term/style.h"

namespace velkor {
namespace {

// The settings of the configuration file, then the command line; a whole-number value that is
// not one is reported and its default kept.
Settings start_up_settings(const ConfigMap& config, const CliOptions& opts) {
  std::vector<std::string> warnings;
  Settings settings = settings_from_config(config, &warnings);
  for (const auto& warning : warnings) p(c(bYLW, "  ⚠  " + warning));
  if (opts.model && !opts.model->empty()) settings.model_id = *opts.model;
  return settings;
}

std::string read_all_stdin() { return decode_utf8_lossy(read_stdin_bytes()); }

BannerInfo banner_info(const Agent& agent) {
  BannerInfo info;
  info.workdir = visible_controls(agent.workdir);
  // The warning is about the provider that calls will use: a key for another one does not help.
  info.has_key = !_active_key().empty();
  info.active_provider = _active_provider();
  for (const auto& provider : PROVIDERS) info.providers.push_back({provider.key, provider.label});
  info.model_id = agent.settings.model_id;
  return info;
}

// The status of a one-shot or piped task: scripts tell a failed call and Ctrl+C from success.
int task_status(const TurnResult& result) {
  switch (result.outcome) {
    case TurnResult::Outcome::failed:
      return 1;
    case TurnResult::Outcome::interrupted:
      return 130;
    default:
      return 0;
  }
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
      p(c(bRED, "  Error: " + visible_controls(e.what())));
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
      p(c(bRED, "  Error: " + visible_controls(e.what())));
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
    // Background jobs of earlier commands that have ended since.
    reap_orphans();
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
  use_environment_ctype();
  install_interrupt_handlers();
  install_terminal_restore();
  install_cursor_restore();

  ConfigMap config = load_config();
  Settings settings = start_up_settings(config, opts);

  std::string workdir = _resolve(current_dir(), opts.workdir);
  if (!is_directory(workdir)) {
    p(c(bRED, "Error: '" + workdir + "' is not a directory."));
    return 1;
  }
  _load_hist();
  Agent agent(workdir, std::move(settings));
  if (opts.no_confirm || to_lower_ascii(config.get("confirm_destructive").value_or("")) == "false")
    agent._confirm_destructive = false;

  if (!opts.no_banner) print_banner(banner_info(agent));
  if (!agent.memory.notes.empty()) {
    p(c(bBLK, "  ◦ Project memory loaded (" + std::to_string(line_count(agent.memory.notes)) +
                  " lines)"));
    p();
  }

  try {
    if (opts.prompt && !opts.prompt->empty()) return task_status(agent.chat(*opts.prompt));
    if (!is_terminal(0)) {
      std::string task = strip(read_all_stdin());
      if (!task.empty()) {
        if (!opts.no_banner)
          p(c(bBLK, "  ◦ piped input: " + cp_prefix(task, 80) + (cp_len(task) > 80 ? "..." : "")));
        return task_status(agent.chat(task));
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
