// run_command and run_python: a shell command line or a Python snippet run in the working
// directory with a time-out. The result is the trimmed standard output, then "[stderr]" and the
// trimmed standard error, or "(exit <status>)" when both are empty; `ok` is true for exit status
// 0. In interactive mode run_command echoes the command's output live in a frame through the
// output sink (term/style.h) and lets it read the terminal. Ctrl+C kills the command and raises
// Interrupted.
#pragma once

#include <string>

#include "platform/json_fwd.h"
#include "tools/tool_result.h"

namespace velkor {

TR impl_run_command(const Json& args, const std::string& workdir);
TR impl_run_python(const Json& args, const std::string& workdir);
// impl_run_python for a person at the prompt (/py): output that is not UTF-8 is shown with U+FFFD
// for the bytes that do not decode, as run_command does, instead of failing.
TR run_python_shown(const Json& args, const std::string& workdir);

}  // namespace velkor
