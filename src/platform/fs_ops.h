// File-system changes beyond whole-file writes: directory creation, tree removal, copies that keep
// permission bits and time stamps, and moves across file systems. Every failed system call raises
// OsError with the path concerned; other refusals raise FsError with a message for the user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace velkor {

struct FsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Creates `path` and every missing parent (mode 0777 less the umask). An existing directory is
// no error; an existing file at `path` raises OsError(EEXIST).
void make_dirs(const std::string& path);
// Creates the one directory `path` (its parent must exist). An existing directory is no error.
void make_dir(const std::string& path);

// Creates the one directory `path` readable by its owner only (mode 0700); its parent must exist.
// An existing directory is no error and keeps its bits.
void make_private_dir(const std::string& path);

// The target text of the symbolic link `path`, as stored (OsError EINVAL for anything else).
std::string read_link(const std::string& path);

// Puts a symbolic link to `target` at `path`, replacing a file or link there in one rename (a
// directory is refused with OsError EISDIR).
void replace_with_symlink(const std::string& target, const std::string& path);

// Renames `src` to `dest` on the same file system without ever replacing an existing `dest`
// (OsError(EEXIST) then), even when another process creates it at the same moment.
void rename_no_replace(const std::string& src, const std::string& dest);

// Sets the permission bits of `path` (a link is followed). Raises OsError.
void set_mode(const std::string& path, mode_t mode);

// Removes the empty directory `path` (OsError ENOTEMPTY when something is in it).
void remove_empty_dir(const std::string& path);

// Removes `path`: a directory with everything below it, anything else by unlinking. Symbolic
// links are removed, never followed. Stops at the first failure.
void remove_tree(const std::string& path);

// Copies the regular file `src` to `dest` with its permission bits and time stamps. The copy is
// written beside `dest` and renamed over it, so an existing `dest` is replaced whole or not at
// all. Refuses sources that are not regular files (a FIFO or a device would never end) and a
// `dest` that is the same file as `src`.
void copy_file_with_meta(const std::string& src, const std::string& dest);

// What a copy or a move is about to write, told once all its checks have passed and before it
// creates anything (so that a caller records exactly what will change): `target` is the final
// name written, after the "into an existing directory" rule; `tree` says that a directory is
// copied or moved whole. The callback may raise: nothing has been written then.
struct PathChange {
  std::string target;
  bool tree = false;
};
using BeforeChange = std::function<void(const PathChange&)>;

// Copies the directory `src` to `dest`, which must not exist (its missing parents are created).
// With `follow_links`, symbolic links inside are followed and what they point to is copied;
// otherwise links are recreated as links. Files keep their permission bits and time stamps,
// directories get theirs once filled. Refused before anything is written: copying a directory
// into itself (FsError), and, when following links, a link to a directory that holds it (the
// source itself, a directory above it or above `dest`, or one on the way down to the link),
// which would repeat the tree until the disk is full: OsError(ELOOP) naming the link. The first
// failure stops the copy and removes what it created (`dest` and the parents made for it), never
// anything that was there before. `before` is told of the copy once it passed its checks.
void copy_tree(const std::string& src, const std::string& dest, bool follow_links,
               const BeforeChange& before = {});

// Renames `src` to `dest`, or, across file systems, copies it (links kept as links, bits and
// times kept) and then removes `src`; a copy that fails leaves `src` whole and no `dest`.
void move_across(const std::string& src, const std::string& dest);

// The copy and move rules that the copy_path and move_path tools and the /cp and /mv commands
// share. Both paths are absolute and already resolved; failures raise OsError or FsError.
//
// copy_path: a directory is copied as a whole tree to `dest` (links inside followed), which must
// not exist yet (copy_tree tells which links are refused and what a failure takes back); a regular
// file is copied with its bits and times into `dest` under its own name when `dest` is an existing
// directory, otherwise to `dest`, replacing a file there. Anything else (a FIFO, a device, a
// socket) is refused before anything is created: "'<src>' is not a regular file". A missing `src`
// raises OsError(ENOENT). `before` is told what will be written once every check passed.
void copy_path(const std::string& src, const std::string& dest, const BeforeChange& before = {});

// move_path: when `dest` is an existing directory (and not `src` itself) the source moves into it
// under its own name, refused with "Destination path '<path>' already exists" when that name is
// taken; otherwise it moves to `dest`, replacing a file there. A directory cannot move into
// itself. Across file systems: a copy, then the removal of the source. `before` is told where
// the source goes once every check passed (not at all when it is moved onto itself).
void move_path(const std::string& src, const std::string& dest, const BeforeChange& before = {});

// Creates `path` (and its missing parents) as an empty file, or sets the times of what is there to
// now. Raises OsError (a parent that is a file, no permission).
void touch_file(const std::string& path);

// A fresh empty directory of its own (mode 0700) under $TMPDIR or /tmp, removed with everything
// in it when the object goes. Raises OsError when none can be made.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The ten-character mode of a long listing: "-rw-r--r--", "drwxr-xr-x", "-rwsr-xr-x".
std::string mode_string(mode_t mode);

// True when `inner` is `outer` or lies below it (lexically, both absolute and normalised).
bool path_within(const std::string& inner, const std::string& outer);

}  // namespace velkor
