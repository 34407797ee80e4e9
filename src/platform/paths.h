// Path resolution for paths typed by the user or sent by the model. A path is joined to the
// working directory (absolute paths stand for themselves, the empty path is the working directory,
// a leading "~" is an ordinary name), made absolute and resolved through symbolic links component
// by component from the left as far as the components exist, with "." and ".." applied on the
// way. The path need not exist; a link cycle leaves the looping part unresolved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor {

std::string _resolve(const std::string& workdir, const std::string& path);

// Like _resolve, but a symbolic link that is the last component is kept, not followed: deletion
// removes the link itself.
std::string _resolve_keep_link(const std::string& workdir, const std::string& path);

// Like _resolve for a directory already absolute and resolved: its own components are not looked
// at again, so a relative path costs one look per component of its own (judging a command's
// every word).
std::string resolve_in_resolved(const std::string& resolved_dir, const std::string& path);

// The components of a path in order, leaving out empty ones and "." ("/a//./b/" gives a, b).
// The views point into `path`.
std::vector<std::string_view> path_components(std::string_view path);

// Lexical join of `base` and `name` with exactly one slash between them.
std::string path_join(const std::string& base, const std::string& name);
// Last component ("" for "/"), and everything before it ("/" for top-level names).
std::string path_basename(const std::string& path);
std::string path_dirname(const std::string& path);

// The process's current directory; "/" if it cannot be read.
std::string current_dir();

}  // namespace velkor
