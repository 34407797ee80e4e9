#include "tools/path_tools.h"

#include <cerrno>

#include "platform/errors.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/paths.h"
#include "tools/tool_args.h"

namespace velkor {
namespace {

TR failed(const std::exception& e) { return TR(false, e.what()); }

bool is_dir(const std::string& path) {
  auto st = stat_path(path);
  return st && st->is_dir();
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
      remove_file(link);
      return TR(true, "Deleted " + link);
    }
    std::string path = _resolve(workdir, given);
    auto st = lstat_path(path);
    if (!st) throw OsError(errno, path);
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
    auto st = stat_path(src);
    if (!st) throw OsError(errno, src);
    if (st->is_dir()) {
      copy_tree(src, dest, true);
    } else {
      copy_file_with_meta(src, is_dir(dest) ? path_join(dest, path_basename(src)) : dest);
    }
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
    auto sst = lstat_path(src);
    if (!sst) throw OsError(errno, src);
    std::string target = dest;
    auto dst = stat_path(dest);
    bool same = dst && dst->same_file(*sst);
    if (!same && is_dir(dest)) {
      target = path_join(dest, path_basename(src));
      if (stat_path(target)) return TR(false, "Destination path '" + target + "' already exists");
    }
    if (sst->is_dir() && target != src && path_within(target, src)) {
      return TR(false, "Cannot move a directory '" + src + "' into itself '" + target + "'.");
    }
    if (!same) move_across(src, target);
  } catch (const std::runtime_error& e) {
    return failed(e);
  }
  return TR(true, "Moved " + path_basename(src) + " → " + dest);
}

}  // namespace velkor
