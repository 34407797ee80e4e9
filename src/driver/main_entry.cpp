#include "driver/main_entry.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/agent.h"
#include "agent/config.h"
#include "agent/terminal_display.h"
#include "commands/files_shell.h"
#include "commands/mentions.h"
#include "driver/approval_setup.h"
#include "driver/cli.h"
#include "driver/history.h"
#include "driver/hooks_setup.h"
#include "driver/mcp_cli.h"
#include "driver/mcp_setup.h"
#include "driver/prompt.h"
#include "driver/resume.h"
#include "driver/rules_check.h"
#include "driver/sessions_command.h"
#include "driver/slash.h"
#include "driver/stream_json.h"
#include "driver/task_report.h"
#include "platform/allocator.h"
#include "platform/cursor.h"
#include "platform/fd.h"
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
  if (opts.sandbox) settings.sandbox.mode = *opts.sandbox;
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

// The output style that the environment and standard output (or error, `fd`) ask for.
OutputStyle chosen_output_style(int fd) {
  return choose_output_style(std::getenv("NO_COLOR"), std::getenv("FORCE_COLOR"), is_terminal(fd));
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

// What start-up found of the project instruction files: the files refused, the budget line, and
// one line naming the files in use.
void print_instructions_found(const ProjectInstructions& instructions) {
  for (const auto& warning : instructions.warnings()) p(c(bYLW, "  ⚠  " + visible_name(warning)));
  if (instructions.chain().empty()) return;
  std::vector<std::string> names;
  for (const auto& f : instructions.chain()) names.push_back(visible_name(f.shown));
  p(c(bBLK, "  ◦ Project instructions: " + join(names, ", ") + " (" +
                fmt_thousands(static_cast<long long>(instructions.bytes_used())) + " bytes)"));
}

ResumeRequest resume_request(const CliOptions& opts) {
  ResumeRequest request;
  request.fork = opts.fork;
  if (opts.resume) {
    request.kind = ResumeRequest::Kind::latest;
  } else if (opts.resume_id) {
    request.kind = opts.resume_id->empty() ? ResumeRequest::Kind::pick : ResumeRequest::Kind::by_id;
    request.id = *opts.resume_id;
  }
  return request;
}

// What a task run for scripts is watched with (--output-format json or stream-json): a recorder
// beside the display, which shows only what a user must not miss (it goes to standard error with
// everything else but the report), and for stream-json the event stream.
class TaskWatch {
 public:
  TaskWatch(Agent& agent, const CliOptions& opts, bool stdout_closed)
      : agent_(agent), stdout_closed_(stdout_closed) {
    std::vector<std::shared_ptr<EventSink>> sinks{
        std::make_shared<TerminalDisplay>(agent, TerminalDisplay::Form::notices_only), recorder};
    if (opts.output_format == CliOptions::OutputFormat::stream_json) {
      stream_ = std::make_shared<StreamJsonSink>(write_stdout_line, !opts.no_partial);
      sinks.push_back(stream_);
    }
    agent.events = std::make_shared<FanOutSink>(std::move(sinks));
    // Questions go to the terminal of standard error, never to the report's stream.
    agent.asker = std::make_shared<TerminalAsker>(2);
  }

  // The first line of the event stream, before the task runs. Once.
  void begin() {
    if (!stream_ || begun_) return;
    begun_ = true;
    StreamInit init;
    init.session_id = agent_.ensure_session_id();
    init.model = agent_.settings.model_id;
    init.provider = _active_provider();
    init.cwd = agent_.workdir;
    for (const ToolRow& row : agent_.tools.rows()) init.tools.push_back(row.name);
    stream_->write(stream_init_json(init));
  }

  // Writes the report, the last line of standard output, and gives the exit status: `status`,
  // 128 + the signal after SIGTERM or SIGHUP, 1 when the report could not be written.
  int finish(TaskReport r, int status) {
    begin();
    if (int sig = deferred_terminate_signal()) {
      status = 128 + sig;
      if (r.outcome == "interrupted")
        r.error = std::string("Terminated by ") + (sig == SIGHUP ? "SIGHUP" : "SIGTERM");
    }
    r.tool_calls = recorder->calls;
    r.denials = recorder->denials;
    r.input_tokens = recorder->input_tokens;
    r.output_tokens = recorder->output_tokens;
    r.rounds = recorder->rounds;
    r.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    const Json report = task_report_json(r);
    bool written;
    if (stream_) {
      stream_->write(stream_result_json(report, agent_.ensure_session_id()));
      written = stream_->ok();
    } else {
      written = write_stdout_line(dump_wire(report));
    }
    if (written && !stdout_closed_) return status;
    p(c(bRED, "  Error: the result could not be written to standard output"));
    return 1;
  }

  std::shared_ptr<TaskRecorder> recorder = std::make_shared<TaskRecorder>();

 private:
  Agent& agent_;
  bool stdout_closed_;
  std::shared_ptr<StreamJsonSink> stream_;
  bool begun_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

TaskReport ended(std::string outcome, std::string reply = "", std::string error = "") {
  TaskReport r;
  r.outcome = std::move(outcome);
  r.reply = std::move(reply);
  r.error = std::move(error);
  return r;
}

// The status of a task in text mode once its output is out: a reply that could not be written (a
// full disk, a file-size limit) is a failure, said on standard error. A reader that stopped
// reading (`velkor -p task | head`) took what it wanted: no failure.
int text_written(int status) {
  out_flush();
  const int err = stdout_write_error();
  if (err == 0 || err == EPIPE) return status;
  set_output_sink(diagnostics_sink());
  p(c(bRED, "  Error: the reply could not be written to standard output: " +
                std::string(std::strerror(err))));
  return status == 0 || status == 3 ? 1 : status;
}

// A one-shot or piped task that Ctrl+C ends ends the process, with the shell's status for SIGINT.
int interrupted_task(TaskWatch* watch) {
  if (watch) return watch->finish(ended("interrupted", "", "Interrupted"), 130);
  out_write(terminal_control(SHOW));
  interrupted_note();
  return 130;
}

// Runs a one-shot or piped task; with `watch` the result is reported for scripts. Returns the
// exit status; with `denials` (what --fail-on-deny watches), 3 for a task that went well but had
// a call denied.
int run_task(Agent& agent, const std::string& task, TaskWatch* watch, const TaskRecorder* denials) {
  if (watch) watch->begin();
  TurnResult result;
  try {
    result = agent.chat(task);
  } catch (const Interrupted&) {
    return interrupted_task(watch);
  }
  int status = task_status(result);
  if (status == 0 && denials && !denials->denials.empty()) status = 3;
  if (!watch) return text_written(status);
  return watch->finish(ended(watch->recorder->outcome, result.text, result.error), status);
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
    if (!handled)
      p(c(bRED, "  Unknown command: " + visible_name(split_ws(line).front()) + "  · /help"));
    return;
  }
  agent.chat(with_mentioned_files(line, agent.workdir));
}

int main_loop(Agent& agent, McpHub* mcp) {
  install_completion(agent);
  // The prompt is not held up: the servers come up while the user types.
  if (mcp) start_mcp(*mcp, false);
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
      out_write(terminal_control(SHOW));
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
  // A file or socket opened later must never take the number of a closed standard stream.
  fill_closed_stream(0);
  const bool stdout_closed = fill_closed_stream(1);
  fill_closed_stream(2);
  set_output_style(chosen_output_style(1));
  if (is_rules_check(argc, argv)) return run_rules_check(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "mcp") return mcp_command_main(argc - 1, argv + 1);
  if (is_sessions_command(argc, argv)) return run_sessions_command(argc, argv);
  CliResult cli = parse_command_line(argc, argv);
  const bool json = cli.options.output_format != CliOptions::OutputFormat::text;
  // A report is for a task that runs and ends; the interactive course has no single result.
  if (cli.kind == CliResult::Kind::run && json && !cli.options.version &&
      !(cli.options.prompt && !cli.options.prompt->empty()) && is_terminal(0)) {
    cli.kind = CliResult::Kind::error;
    const char* format =
        cli.options.output_format == CliOptions::OutputFormat::json ? "json" : "stream-json";
    cli.error = std::string("argument --output-format: ") + format +
                " needs a task (-p, or one piped on standard input)";
  }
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
  // Standard output carries the report alone; everything else that is printed is a diagnostic,
  // styled for standard error and never drawn on live.
  if (json) {
    OutputStyle style = chosen_output_style(2);
    set_output_style(style == OutputStyle::terminal ? OutputStyle::colours_only : style);
    set_output_sink(diagnostics_sink());
  }
  tune_allocator();
  use_environment_ctype();
  install_interrupt_handlers();
  // From here on SIGTERM and SIGHUP end a task for scripts as Ctrl+C does, so that its report is
  // still written.
  if (json) defer_terminate_signals();
  install_terminal_restore();
  install_cursor_restore();

  ConfigMap config = load_config();
  Settings settings = start_up_settings(config, opts);

  std::string workdir = _resolve(current_dir(), opts.workdir);
  if (!is_directory(workdir)) {
    p(c(bRED, "Error: '" + visible_name(workdir) + "' is not a directory."));
    return 1;
  }
  _load_hist();
  Agent agent(workdir, std::move(settings));
  if (!json && !live_output())
    agent.events = std::make_shared<TerminalDisplay>(agent, display_form_for_output());
  const bool task_course = (opts.prompt && !opts.prompt->empty()) || !is_terminal(0);
  agent.approval_mode = start_up_mode(config, opts, task_course);
  if (!opts.approval && (opts.no_confirm ||
                         to_lower_ascii(config.get("confirm_destructive").value_or("")) == "false"))
    agent._confirm_destructive = false;
  if (!load_agent_rules(agent)) return 1;
  agent.autosave_for = workdir;
  std::unique_ptr<TaskWatch> watch =
      json ? std::make_unique<TaskWatch>(agent, opts, stdout_closed) : nullptr;
  // --fail-on-deny counts the denials of a task shown as text too.
  std::shared_ptr<TaskRecorder> denials = watch ? watch->recorder : nullptr;
  if (!denials && opts.fail_on_deny && task_course) {
    denials = std::make_shared<TaskRecorder>();
    agent.events = std::make_shared<FanOutSink>(
        std::vector<std::shared_ptr<EventSink>>{agent.events, denials});
  }
  const TaskRecorder* fail_on = opts.fail_on_deny ? denials.get() : nullptr;

  if (!opts.no_banner && !json) print_banner(banner_info(agent));
  print_instructions_found(agent.instructions);
  if (!agent.memory.notes.empty())
    p(c(bBLK, "  ◦ Project memory loaded (" + std::to_string(line_count(agent.memory.notes)) +
                  " lines)"));
  if (!agent.memory.notes.empty() || !agent.instructions.chain().empty()) p();

  approve_project_rules(agent, !task_course);
  const ResumeRequest resume = resume_request(opts);
  if (ResumeOutcome r = resume_at_start(agent, resume); r.exit_status) {
    if (!watch) return *r.exit_status;
    return watch->finish(ended(*r.exit_status == 130 ? "interrupted" : "failed", "", r.error),
                         *r.exit_status);
  }

  install_hooks(agent, !task_course);
  HookSession hook_session(agent, resume.kind == ResumeRequest::Kind::none ? "startup" : "resume");
  std::shared_ptr<McpHub> mcp = install_mcp(agent, !task_course);
  // A task run once needs its servers' tools from its first request.
  if (mcp && task_course) {
    try {
      start_mcp(*mcp, true);
    } catch (const Interrupted&) {
      return interrupted_task(watch.get());
    }
  }

  if (opts.prompt && !opts.prompt->empty())
    return run_task(agent, *opts.prompt, watch.get(), fail_on);
  if (!is_terminal(0)) {
    std::string task;
    try {
      task = strip(read_all_stdin());
    } catch (const Interrupted&) {
      return interrupted_task(watch.get());
    }
    if (task.empty()) return watch ? watch->finish(ended("no_task"), 0) : 0;
    if (!opts.no_banner && !json)
      p(c(bBLK, "  ◦ piped input: " + visible_name(cp_prefix(task, 80)) +
                    (cp_len(task) > 80 ? "..." : "")));
    return run_task(agent, task, watch.get(), fail_on);
  }
  return main_loop(agent, mcp.get());
}

}  // namespace velkor
