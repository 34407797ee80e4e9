// Tool calls as hooks see them: the names and inputs that other agents' hooks are written for, so
// that a published hook matches and reads our calls unchanged.
//
//   read_file                 Read      file_path, offset, limit
//   write_file                Write     file_path, content
//   patch_file                Edit      file_path, old_string, new_string
//   multi_patch               Edit      file_path, edits [{old_string, new_string}]
//   insert_lines              Edit      file_path, new_string
//   run_command               Bash      command, timeout (milliseconds)
//   search_files              Grep      pattern, path, glob
//   find_files, glob_read     Glob      pattern, path
//   read_url, http_request    WebFetch  url (and method)
//
// Paths are made absolute against the working directory, as those agents give them. Every other
// tool (the rest of the built-in ones, and the tool servers' "mcp__<server>__<tool>") keeps its
// name and its arguments. Pure; any thread.
#pragma once

#include <string>

#include "platform/json_text.h"

namespace velkor {

struct CommonCall {
  std::string name;
  Json input;
};

CommonCall common_call(const std::string& tool, const Json& args, const std::string& workdir);

}  // namespace velkor
