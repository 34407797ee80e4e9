// search_files: a case-insensitive regular-expression search over the files below a directory,
// like "grep -rn". `data` holds up to 400 result lines without colour, `preview` up to 80 with
// colour. /grep calls it directly with `context` 1.
//
// The tree is walked in path order on the calling thread while one thread per CPU this process
// may use reads and searches the files, in batches, a bounded window ahead; each batch's lines
// are kept apart and taken in path order, so the result is the same as searching one file after
// another. On one CPU the calling thread searches alone. Memory follows the files in flight and
// the result, not the size of the tree. Ctrl+C raises Interrupted on the calling thread once the
// threads have stopped.
#pragma once

#include <cstddef>
#include <string>

#include "platform/json_fwd.h"
#include "tools/tool_result.h"

namespace velkor {

TR impl_search_files(const Json& args, const std::string& workdir);

// The same search on `threads` threads besides the caller's; 0 searches every file on the
// calling thread, one after another.
TR search_files_on(const Json& args, const std::string& workdir, std::size_t threads);

}  // namespace velkor
