#include "tools/path_tools.h"

#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/paths.h"
#include "tools/snapshots.h"
#include "tools/tool_args.h"

namespace velkor {
namespace {

TR failed(const std::exception& e) { return TR(false, e.what()); }

// Whether `dir` holds nothing, so that removing it without `recursive` will work; a directory
// that cannot be listed counts as not empty.
bool directory_is_empty(const std::string& dir) {
  try {
    return list_directory(dir).empty();
  } catch (const OsError&) {
    return false;
  }
}

}  // namespace

TR impl_delete_path(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string given = a.os_str("path");
  bool recursive = a.flag("recursive");
  try {
    // A link is removed itself, whatever it points to and whatever `recursive` says.
    std::string link = _resolve_keep_link(workdir, given);
    auto link_st = lstat_path(link);
    if (link_st && link_st->is_symlink()) {
      snapshot_before_change(link);
      remove_file(link);
      return TR(true, "Deleted " + link);
    }
    std::string path = _resolve(workdir, given);
    auto st = lstat_path(path);
    if (!st) throw OsError(errno, path);
    // A directory that is not empty stays without `recursive`: nothing below it changes then.
    if (!st->is_dir() || recursive || directory_is_empty(path)) snapshot_before_change(path);
    if (st->is_dir()) {
      if (recursive) {
        remove_tree(path);
      } else {
        remove_empty_dir(path);
      }
    } else {
      remove_file(path);
    }
    return TR(true, "Deleted " + path);
  } catch (const std::runtime_error& e) {
    return failed(e);
  }
}

TR impl_make_directory(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string path = _resolve(workdir, a.os_str("path"));
  try {
    make_dirs(path);
  } catch (const std::runtime_error& e) {
    return failed(e);
  }
  return TR(true, "Created " + path);
}

TR impl_copy_path(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string src = _resolve(workdir, a.os_str("src"));
  std::string dest = _resolve(workdir, a.os_str("dest"));
  try {
    copy_path(src, dest, snapshot_copy_target);
  } catch (const std::runtime_error& e) {
    return failed(e);
  }
  return TR(true, "Copied " + path_basename(src) + " → " + dest);
}

TR impl_move_path(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string src = _resolve(workdir, a.os_str("src"));
  std::string dest = _resolve(workdir, a.os_str("dest"));
  try {
    move_path(src, dest, snapshot_move_from(src));
  } catch (const std::runtime_error& e) {
    return failed(e);
  }
  return TR(true, "Moved " + path_basename(src) + " → " + dest);
}

}  // namespace velkor
