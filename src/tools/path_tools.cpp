#include "tools/path_tools.h"

#include <sys/stat.h>
#include <unistd.h>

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
  struct stat st {};
  return stat_path(path, st) && S_ISDIR(st.st_mode);
}

}  // namespace

TR impl_delete_path(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string given = a.os_str("path");
  bool recursive = a.flag("recursive");
  try {
    // A link is removed itself, whatever it points to and whatever `recursive` says.
    std::string link = _resolve_keep_link(workdir, given);
    struct stat st {};
    if (lstat_path(link, st) && S_ISLNK(st.st_mode)) {
      if (::unlink(link.c_str()) != 0) throw OsError(errno, link);
      return TR(true, "Deleted " + link);
    }
    std::string path = _resolve(workdir, given);
    if (!lstat_path(path, st)) throw OsError(errno, path);
    if (S_ISDIR(st.st_mode)) {
      if (recursive) {
        remove_tree(path);
      } else if (::rmdir(path.c_str()) != 0) {
        throw OsError(errno, path);
      }
    } else if (::unlink(path.c_str()) != 0) {
      throw OsError(errno, path);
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
    struct stat st {};
    if (!stat_path(src, st)) throw OsError(errno, src);
    if (S_ISDIR(st.st_mode)) {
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
    struct stat sst {};
    if (!lstat_path(src, sst)) throw OsError(errno, src);
    std::string target = dest;
    struct stat dst {};
    bool same = stat_path(dest, dst) && dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino;
    if (!same && is_dir(dest)) {
      target = path_join(dest, path_basename(src));
      struct stat tst {};
      if (stat_path(target, tst)) {
        return TR(false, "Destination path '" + target + "' already exists");
      }
    }
    if (S_ISDIR(sst.st_mode) && target != src && path_within(target, src)) {
      return TR(false, "Cannot move a directory '" + src + "' into itself '" + target + "'.");
    }
    if (!same) move_across(src, target);
  } catch (const std::runtime_error& e) {
    return failed(e);
  }
  return TR(true, "Moved " + path_basename(src) + " → " + dest);
}

}  // namespace velkor
