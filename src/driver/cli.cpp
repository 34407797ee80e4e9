#include "driver/cli.h"

#include <getopt.h>

#include <vector>

#include "platform/files.h"
#include "tools/sandbox_policy.h"

namespace velkor {

std::string usage_text() {
  return "usage: velkor [-h] [-p PROMPT] [--no-banner] [--no-confirm] [-V] [-m MODEL] [-c]\n"
         "              [--resume [ID]] [--fork]\n"
         "              [--output-format {text,json,stream-json}] [--no-partial]\n"
         "              [--approval {ask,auto,never,yolo}] [--fail-on-deny]\n"
         "              [--sandbox {off,workspace,read-only}]\n"
         "              [workdir]\n"
         "       velkor sessions [--json] [workdir]\n";
}

std::string help_text() {
  return usage_text() +
         "\n"
         "Velkor — AI Coding Agent\n"
         "\n"
         "positional arguments:\n"
         "  workdir               Working directory\n"
         "\n"
         "options:\n"
         "  -h, --help            show this help message and exit\n"
         "  -p, --prompt PROMPT   Run a single prompt and exit\n"
         "  --no-banner           Skip the banner\n"
         "  --no-confirm          Disable confirmations for destructive operations\n"
         "  -V, --version         Print version and exit\n"
         "  -m, --model MODEL     Override model ID for this session\n"
         "  -c, --continue        Continue the last conversation in this directory\n"
         "  --resume [ID]         Resume the conversation with this id (or the start of it);\n"
         "                        without one, pick from this directory's conversations\n"
         "  --fork                With --continue or --resume: go on under a new id, leaving\n"
         "                        the loaded conversation as it was\n"
         "  --output-format {text,json,stream-json}\n"
         "                        Output of a one-shot or piped task (json: one JSON object;\n"
         "                        stream-json: one JSON object per line as things happen)\n"
         "  --no-partial          With stream-json: whole replies, not streamed pieces\n"
         "  --approval {ask,auto,never,yolo}\n"
         "                        How tool calls that need approval are decided\n"
         "  --fail-on-deny        End a task in which a tool call was denied with status 3\n"
         "  --sandbox {off,workspace,read-only}\n"
         "                        Confine shell commands and Python for this session\n";
}

namespace {

// The value of a --resume written without "=": the next argument, unless it is an option or an
// existing directory (the working directory); consumed when taken.
std::string resume_value(int argc, char** argv) {
  if (optind >= argc) return "";
  const std::string next = argv[optind];
  if (next.empty() || next.starts_with("-") || is_directory(next)) return "";
  ++optind;
  return next;
}

}  // namespace

CliResult parse_command_line(int argc, char** argv) {
  enum {
    kNoBanner = 1000,
    kNoConfirm,
    kOutputFormat,
    kNoPartial,
    kApproval,
    kFailOnDeny,
    kSandbox,
    kResume,
    kFork
  };
  static const option long_options[] = {
      {"help", no_argument, nullptr, 'h'},
      {"prompt", required_argument, nullptr, 'p'},
      {"no-banner", no_argument, nullptr, kNoBanner},
      {"no-confirm", no_argument, nullptr, kNoConfirm},
      {"version", no_argument, nullptr, 'V'},
      {"model", required_argument, nullptr, 'm'},
      {"continue", no_argument, nullptr, 'c'},
      {"output-format", required_argument, nullptr, kOutputFormat},
      {"no-partial", no_argument, nullptr, kNoPartial},
      {"approval", required_argument, nullptr, kApproval},
      {"fail-on-deny", no_argument, nullptr, kFailOnDeny},
      {"sandbox", required_argument, nullptr, kSandbox},
      {"resume", optional_argument, nullptr, kResume},
      {"fork", no_argument, nullptr, kFork},
      {nullptr, 0, nullptr, 0},
  };
  CliResult result;
  CliOptions& o = result.options;
  // getopt_long keeps global state; reset it so the parser can run more than once (tests).
  optind = 0;
  opterr = 0;
  std::vector<std::string> positional;
  auto fail = [&](std::string message) {
    result.kind = CliResult::Kind::error;
    result.error = std::move(message);
    return result;
  };
  while (true) {
    int index = -1;
    // The leading "-" returns positional arguments in place, keeping any order.
    int opt = getopt_long(argc, argv, "-:hp:Vm:c", long_options, &index);
    if (opt == -1) break;
    switch (opt) {
      case 1:
        positional.emplace_back(optarg);
        break;
      case 'h':
        result.kind = CliResult::Kind::help;
        return result;
      case 'p':
        o.prompt = optarg;
        break;
      case kNoBanner:
        o.no_banner = true;
        break;
      case kNoConfirm:
        o.no_confirm = true;
        break;
      case 'V':
        o.version = true;
        break;
      case 'm':
        o.model = optarg;
        break;
      case 'c':
        o.resume = true;
        break;
      case kOutputFormat: {
        const std::string value = optarg;
        if (value == "text") {
          o.output_format = CliOptions::OutputFormat::text;
        } else if (value == "json") {
          o.output_format = CliOptions::OutputFormat::json;
        } else if (value == "stream-json") {
          o.output_format = CliOptions::OutputFormat::stream_json;
        } else {
          return fail("argument --output-format: invalid choice: '" + value +
                      "' (choose from 'text', 'json', 'stream-json')");
        }
        break;
      }
      case kNoPartial:
        o.no_partial = true;
        break;
      case kApproval: {
        const std::string value = optarg;
        if (value != "ask" && value != "auto" && value != "never" && value != "yolo")
          return fail("argument --approval: invalid choice: '" + value +
                      "' (choose from 'ask', 'auto', 'never', 'yolo')");
        o.approval = value;
        break;
      }
      case kFailOnDeny:
        o.fail_on_deny = true;
        break;
      case kSandbox:
        o.sandbox = parse_sandbox_mode(optarg);
        if (!o.sandbox || std::string(optarg) != sandbox_mode_name(*o.sandbox)) {
          return fail("argument --sandbox: invalid choice: '" + std::string(optarg) +
                      "' (choose from 'off', 'workspace', 'read-only')");
        }
        break;
      case kResume:
        o.resume_id = optarg ? optarg : resume_value(argc, argv);
        break;
      case kFork:
        o.fork = true;
        break;
      case ':':
        return fail("argument " + std::string(argv[optind - 1]) + ": expected one argument");
      default: {
        // An unknown or ambiguous long option, a long switch given a value, or an unknown short
        // option letter.
        std::string arg = optind > 0 && optind - 1 < argc ? argv[optind - 1] : "";
        if (!arg.starts_with("--")) arg = "-" + std::string(1, static_cast<char>(optopt));
        return fail("unrecognized arguments: " + arg);
      }
    }
  }
  for (int i = optind; i < argc; ++i) positional.emplace_back(argv[i]);
  if (positional.size() > 1) return fail("unrecognized arguments: " + positional[1]);
  if (!positional.empty()) o.workdir = positional[0];
  if (o.no_partial && o.output_format != CliOptions::OutputFormat::stream_json)
    return fail("argument --no-partial: only with --output-format stream-json");
  if (o.resume && o.resume_id) return fail("argument --resume: not allowed with --continue");
  if (o.fork && !o.resume && !o.resume_id)
    return fail("argument --fork: only with --continue or --resume");
  return result;
}

}  // namespace velkor
