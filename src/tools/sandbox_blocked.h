// What a confined run that failed ran into, told to the model so that it can say why or ask: the
// last line of the tool result, "blocked by the sandbox: <what> (<path or address>)".
//
// The output is read line by line for a refusal the program reported: a read-only file system,
// a permission denied or an operation not permitted on a path, or a connection refused,
// unreachable or not resolved. A path counts when the confinement closes it (outside the writable
// trees, inside a kept one, or, with Landlock keeping .git read-only, a new entry at the top of the
// working directory); a connection counts when the network is closed. Pure: reads the file system
// only to resolve the paths named.
#pragma once

#include <string>
#include <string_view>

#include "tools/sandbox_policy.h"

namespace velkor {

// The line for `output` of a failed run (`command`: its command line or program text, where an
// address may be named when the output names none); empty when nothing in it shows the sandbox.
std::string blocked_by_sandbox(std::string_view output, const SandboxRun& run,
                               const std::string& workdir, std::string_view command);

}  // namespace velkor
