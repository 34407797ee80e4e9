// The read-only workspace tools: list_files, find_files, glob_read, file_info, hash_file and
// diff_files (search_files has its own module). They change nothing on disk. Walks visit hidden
// entries and do not descend into symbolic links to directories; paths in results are shown
// relative to the working directory when they lie inside it.
#pragma once

#include <string>

#include "platform/json_fwd.h"
#include "tools/tool_result.h"

namespace velkor {

TR impl_list_files(const Json& args, const std::string& workdir);
TR impl_find_files(const Json& args, const std::string& workdir);
TR impl_glob_read(const Json& args, const std::string& workdir);
TR impl_file_info(const Json& args, const std::string& workdir);
TR impl_hash_file(const Json& args, const std::string& workdir);
TR impl_diff_files(const Json& args, const std::string& workdir);

}  // namespace velkor
