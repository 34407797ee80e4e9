// The command line: velkor [workdir] [-p|--prompt TASK] [--no-banner] [--no-confirm]
// [-V|--version] [-m|--model ID] [-c|--continue] [--resume [ID]] [--fork]
// [--output-format text|json|stream-json]
// [--no-partial] [--approval ask|auto|never|yolo] [--fail-on-deny]
// [--sandbox off|workspace|read-only] [-h|--help], with the
// usual GNU conventions (long-option prefixes, --opt=value, attached short values, options and
// the positional in any order).
#pragma once

#include <optional>
#include <string>

#include "tools/sandbox_policy.h"

namespace velkor {

struct CliOptions {
  std::string workdir = ".";
  std::optional<std::string> prompt;
  bool no_banner = false;
  bool no_confirm = false;
  bool version = false;
  std::optional<std::string> model;
  bool resume = false;  // --continue: start with this directory's autosaved conversation
  // --resume: start with the conversation of this id (or the start of one); empty: the one the
  // user picks from a list. The argument after --resume is its value unless it starts with "-" or
  // names an existing directory (the working directory then); --resume=ID always is.
  std::optional<std::string> resume_id;
  bool fork = false;  // --fork: the conversation --continue or --resume loads, under a new id
  enum class OutputFormat { text, json, stream_json } output_format = OutputFormat::text;
  bool no_partial = false;              // stream-json: whole replies instead of streamed pieces
  std::optional<std::string> approval;  // --approval: "ask", "auto", "never" or "yolo"
  bool fail_on_deny = false;            // a task with a denied call ends with status 3
  std::optional<SandboxMode> sandbox;   // over the configuration's `sandbox`
};

struct CliResult {
  enum class Kind { run, help, error } kind = Kind::run;
  CliOptions options;
  std::string error;  // for Kind::error: what was wrong, without the program name
};

CliResult parse_command_line(int argc, char** argv);

// The usage line and the option table, as printed by -h and before a rejection.
std::string usage_text();
std::string help_text();

}  // namespace velkor
