// File-system changes beyond whole-file writes: directory creation, tree removal, copies that keep
// permission bits and time stamps, and moves across file systems. Every failed system call raises
// OsError with the path concerned; other refusals raise FsError with a message for the user.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace velkor {

struct FsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Creates `path` and every missing parent (mode 0777 less the umask). An existing directory is
// no error; an existing file at `path` raises OsError(EEXIST).
void make_dirs(const std::string& path);

// Removes the file, symbolic link (never what it points to) or other non-directory `path`.
void remove_file(const std::string& path);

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

// Copies the directory `src` to `dest`, which must not exist (its missing parents are created).
// With `follow_links`, symbolic links inside are followed and what they point to is copied (a
// link back to a directory being copied raises ELOOP); otherwise links are recreated as links.
// Files keep their permission bits and time stamps, directories get theirs once filled. Copying a
// directory into itself is refused. Entries that fail do not stop the copy; the first failure is
// raised at the end.
void copy_tree(const std::string& src, const std::string& dest, bool follow_links);

// Renames `src` to `dest`, or, across file systems, copies it (links kept as links, bits and
// times kept) and then removes `src`.
void move_across(const std::string& src, const std::string& dest);

// The ten-character mode of a long listing: "-rw-r--r--", "drwxr-xr-x", "-rwsr-xr-x".
std::string mode_string(mode_t mode);

// True when `inner` is `outer` or lies below it (lexically, both absolute and normalised).
bool path_within(const std::string& inner, const std::string& outer);

}  // namespace velkor
