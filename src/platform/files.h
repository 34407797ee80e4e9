// Whole-file reads and atomic whole-file writes, plus the small JSON files kept in the home
// directory. Every failure of a system call raises OsError with the errno and the path.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/json_text.h"

namespace velkor {

// The raw bytes of a file. Raises OsError.
std::string read_file_bytes(const std::string& path);

struct WriteOptions {
  // Permission bits of a newly created file (the umask is not applied when owner_only is set).
  // When the file exists its bits are kept, unless owner_only forces 0600.
  bool owner_only = false;
};

// Replaces `path` with `data`: writes a temporary file in the same directory, flushes it and
// renames it over the target, so readers see the old or the new content, never a mix. An existing
// file's permission bits are kept. Raises OsError; on failure the old file is untouched and the
// temporary file is removed.
void write_file_atomic(const std::string& path, const std::string& data, WriteOptions opts = {});

// Deletes the file `path` (a symbolic link itself, never its target). An absent file is no
// failure. Raises OsError; a directory is refused (EISDIR) rather than removed.
void remove_file(const std::string& path);

bool is_directory(const std::string& path);  // follows links
bool path_exists(const std::string& path);   // follows links

// $HOME, or the password database's home when HOME is unset.
std::string home_dir();
// home_dir() joined with `name`.
std::string home_path(const std::string& name);

enum class JsonShape { object, array };
// Loads a small JSON file. Absent, unreadable, malformed, or of the wrong top-level shape: an empty
// value of the expected shape, without any message.
Json load_json_file(const std::string& path, JsonShape shape = JsonShape::object);

}  // namespace velkor
