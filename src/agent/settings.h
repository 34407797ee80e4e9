// Settings: the values that hold for the whole working session (model id, token budget, the
// switches of the reply rendering) and the session's token counters. Start-up fills one record from
// the configuration file and the command line; the Agent owns it; commands read and change it
// through the agent. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "agent/config.h"
#include "tools/sandbox_policy.h"

namespace velkor {

// A value-initialised record is empty; `default_settings()` gives the configured defaults, which
// come from the one table of configuration defaults (_CFG_DEFAULTS).
struct Settings {
  std::string model_id;
  long max_tokens = 0;
  bool thinking_collapse = false;
  long thinking_threshold = 0;
  long tool_collapse_lines = 0;
  long max_retries = 0;      // further attempts of a failed model request (0: none)
  long connect_timeout = 0;  // seconds a model request may wait for the response headers
  // File names looked for in each directory after AGENTS.override.md and AGENTS.md, and the bytes
  // that project instruction files may take in all (agent/instructions.h).
  std::vector<std::string> instruction_files;
  long instruction_bytes = 0;
  SandboxSettings sandbox;  // sandbox, sandbox_network, sandbox_required

  // Estimated tokens sent and received by turns of this session (commands' own model calls do
  // not count).
  long long session_input_tokens = 0;
  long long session_output_tokens = 0;
};

// The settings a configuration map gives. A whole-number value that is not one (or, for
// max_retries and connect_timeout, one out of range), and a sandbox mode or switch that is not one
// ("off", "workspace", "read-only"; "on" or "off"; "true" or "false"), keeps the default and adds a
// warning line (without styling) to `warnings` when given.
Settings settings_from_config(const ConfigMap& config,
                              std::vector<std::string>* warnings = nullptr);

// The settings of the default configuration.
const Settings& default_settings();

}  // namespace velkor
