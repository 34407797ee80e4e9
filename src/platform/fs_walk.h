// Directory listings and tree walks.
//
// A walk visits every entry below its root at any depth, hidden entries included. It descends
// into directories but never into a symbolic link to one (the link is visited as an entry), so
// link cycles cannot trap it. Directories that cannot be read are visited as entries and skipped
// silently; a root that is missing or is not a directory yields nothing. The walk holds only the
// names of the directories on the current path, not the whole tree. It checks for Ctrl+C as it
// goes (raising Interrupted). Main thread only.
#pragma once

#include <sys/stat.h>

#include <functional>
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

struct WalkEntry {
  const std::string& path;  // root joined with the names below it
  std::string_view name;
  EntryType type;
  std::size_t depth;  // 1 for the root's own entries
  int dir_fd = -1;    // the parent directory, open during the visit (-1 when it could not be kept)
};

// The status of a walked entry, following a link when `follow`; cheaper than stat on the full
// path because the parent directory is already open.
bool stat_entry(const WalkEntry& e, struct stat& st, bool follow);

// Visits entries in pre-order: in sorted mode a directory's entries in byte order of their names
// (code-point order for UTF-8), each directory followed by everything below it, so full paths
// arrive in component order (see path_less). The visitor may return false to skip the subtree of
// a directory entry.
void walk_tree(const std::string& root, const std::function<bool(const WalkEntry&)>& visit,
               bool sorted = true);

// True when `a` sorts before `b` comparing component by component, each by code point ("a/b"
// before "a-c" and "a.b").
bool path_less(std::string_view a, std::string_view b);

// stat() and lstat() that report failure instead of raising.
bool stat_path(const std::string& path, struct stat& st);
bool lstat_path(const std::string& path, struct stat& st);

}  // namespace velkor
