// search_files: a case-insensitive regular-expression search over the files below a directory,
// like "grep -rn". `data` holds up to 400 result lines without colour, `preview` up to 80 with
// colour. /grep calls it directly with `context` 1.
//
// Files are visited in path order and read one at a time, so memory follows the largest file and
// the result, not the size of the tree.
#pragma once

#include <string>

#include "platform/json_text.h"
#include "tools/tool_result.h"

namespace velkor {

TR impl_search_files(const Json& args, const std::string& workdir);

}  // namespace velkor
