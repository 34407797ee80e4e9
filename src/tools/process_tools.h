// run_command and run_python: a shell command line or a Python snippet run in the working
// directory with a time-out. The result is the trimmed standard output, then "[stderr]" and the
// trimmed standard error, or "(exit <status>)" when both are empty; `ok` is true for exit status
// 0. In interactive mode run_command echoes the command's output live in a frame through the
// output sink (term/style.h) and lets it read the terminal. Ctrl+C kills the command and raises
// Interrupted.
//
// With a sandbox (tools/sandbox_policy.h) that is on, both run confined; a run_command call whose
// "sandbox" argument is false runs outside it (the agent's checks have asked the user first). A
// failed confined run whose output shows the sandbox stopped it ends with the line "blocked by the
// sandbox: ..." (tools/sandbox_blocked.h); a run the sandbox refuses outright fails with why.
#pragma once

#include <string>

#include "platform/json_fwd.h"
#include "tools/tool_result.h"

namespace velkor {

class Sandbox;

TR impl_run_command(const Json& args, const std::string& workdir, Sandbox* sandbox = nullptr);
TR impl_run_python(const Json& args, const std::string& workdir, Sandbox* sandbox = nullptr);
// impl_run_python for a person at the prompt (/py): output that is not UTF-8 is shown with U+FFFD
// for the bytes that do not decode, as run_command does, instead of failing.
TR run_python_shown(const Json& args, const std::string& workdir, Sandbox* sandbox = nullptr);

}  // namespace velkor
