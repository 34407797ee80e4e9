// Directory listings, tree walks and the status of a path.
//
// A walk visits every entry below its root at any depth, hidden entries included. It descends
// into directories but never into a symbolic link to one (the link is visited as an entry), so
// link cycles cannot trap it. Directories that cannot be read are visited as entries and skipped
// silently; a root that is missing or is not a directory yields nothing. The walk holds only the
// names of the directories on the current path, not the whole tree. It checks for Ctrl+C as it
// goes (raising Interrupted). Main thread only.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// What an entry is by itself, without following a symbolic link.
enum class EntryType { regular, directory, symlink, other };

struct DirEntry {
  std::string name;
  EntryType type;
};

// The entries of `dir` without "." and "..", unsorted. Raises OsError for `dir` itself.
std::vector<DirEntry> list_directory(const std::string& dir);

// Replaces `out` with the entries of `dir` in the order a sorted walk visits them; empty when it
// cannot be read (a walk skips such a directory silently). When `dir` is a symbolic link it is
// followed only with `follow_link` (the root of a walk is; a directory below it that was swapped
// for a link since it was listed is not). Any thread: a thread that reuses its own `out` makes and
// frees the names itself.
void read_sorted_directory(const std::string& dir, bool follow_link, std::vector<DirEntry>& out);

// What a status query tells about a path.
struct FileStatus {
  EntryType type = EntryType::other;
  mode_t mode = 0;  // type and permission bits, as mode_string shows them
  long long size = 0;
  timespec mtime{};
  dev_t dev = 0;
  ino_t ino = 0;
  bool is_regular() const { return type == EntryType::regular; }
  bool is_dir() const { return type == EntryType::directory; }
  bool is_symlink() const { return type == EntryType::symlink; }
  bool same_file(const FileStatus& o) const { return dev == o.dev && ino == o.ino; }
};

// The status of `path`, following symbolic links (stat_path) or not (lstat_path); nullopt when it
// cannot be had, with errno telling why.
std::optional<FileStatus> stat_path(const std::string& path);
std::optional<FileStatus> lstat_path(const std::string& path);

struct WalkEntry {
  const std::string& path;  // root joined with the names below it
  std::string_view name;    // followed by a NUL, so it may be handed to the system as it is
  EntryType type;
  std::size_t depth;  // 1 for the root's own entries
  int dir_fd = -1;    // the parent directory, open during the visit (-1 when it could not be kept)
};

// The status of a walked entry, following a link when `follow`; cheaper than a status query of
// the full path because the parent directory is already open. nullopt (errno set) on failure.
std::optional<FileStatus> stat_entry(const WalkEntry& e, bool follow);

// Visits entries in pre-order: in sorted mode a directory's entries in byte order of their names
// (code-point order for UTF-8), each directory followed by everything below it, so full paths
// arrive in component order (see path_less). The visitor may return false to skip the subtree of
// a directory entry.
void walk_tree(const std::string& root, const std::function<bool(const WalkEntry&)>& visit,
               bool sorted = true);

// True when `a` sorts before `b` comparing component by component, each by code point ("a/b"
// before "a-c" and "a.b").
bool path_less(std::string_view a, std::string_view b);

}  // namespace velkor
