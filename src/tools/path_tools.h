// The tools that change the directory tree: delete_path, make_directory, copy_path and move_path.
// Same contract as the editing tools (edit_tools.h): paths resolved against the working
// directory, failures of system calls returned as "[Errno N] <description>: '<path>'" with `ok`
// false. delete_path removes a symbolic link itself, never its target; copies and cross-device
// moves keep permission bits and time stamps.
#pragma once

#include <string>

#include "platform/json_fwd.h"
#include "tools/tool_result.h"

namespace velkor {

TR impl_delete_path(const Json& args, const std::string& workdir);
TR impl_make_directory(const Json& args, const std::string& workdir);
TR impl_copy_path(const Json& args, const std::string& workdir);
TR impl_move_path(const Json& args, const std::string& workdir);

}  // namespace velkor
