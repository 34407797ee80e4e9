// The file editing tools: read_file, write_file, patch_file, multi_patch, insert_lines and
// write_many. Each takes the arguments object of a tool call and the agent's absolute working
// directory, resolves its paths against it, and returns a TR; expected failures (a missing file, a
// string not found, a failed system call as "[Errno N] <description>: '<path>'") come back with
// `ok` false, while absent arguments without a default and values of the wrong type raise
// ToolCrash for run_tool.
//
// Files are read whole as text (UTF-8 with U+FFFD for bad bytes, CR LF and CR read as LF) and
// replaced atomically: a temporary file beside the target is renamed over it, keeping the
// permission bits, so no edit leaves a half-written file.
#pragma once

#include <string>

#include "platform/json_fwd.h"
#include "tools/tool_result.h"

namespace velkor {

TR impl_read_file(const Json& args, const std::string& workdir);
TR impl_write_file(const Json& args, const std::string& workdir);
TR impl_patch_file(const Json& args, const std::string& workdir);
TR impl_multi_patch(const Json& args, const std::string& workdir);
TR impl_insert_lines(const Json& args, const std::string& workdir);
TR impl_write_many(const Json& args, const std::string& workdir);

}  // namespace velkor
