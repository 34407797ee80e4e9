// Helpers shared by the tools that look at the user's files: paths shown relative to the working
// directory, and whole files read as text.
#pragma once

#include <stdexcept>
#include <string>

namespace velkor {

// Files larger than this are not read whole (the text would not fit the memory several times).
inline constexpr long long kMaxTextFileBytes = 1LL << 30;

struct FileReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `path` below the working directory ("." for the directory itself), or `path` unchanged when it
// lies outside. Both the working directory as given and its resolved form are tried.
std::string rel_to_workdir(const std::string& path, const std::string& workdir);

// Reads a whole file as text: UTF-8 with U+FFFD for bad bytes, CR LF and CR read as LF. Raises
// OsError ("[Errno 21] Is a directory: '<path>'" and the like) and FileReadError for what is not
// a regular file (a FIFO or a device might never end) or is larger than kMaxTextFileBytes.
std::string read_text_file(const std::string& path);

// The raw bytes of a regular file, with the same refusals as read_text_file.
std::string read_regular_bytes(const std::string& path);

// Replaces the file at `path` with `bytes` atomically (temporary file and rename, permission bits
// kept). A device or FIFO at `path` is written in place instead of being replaced by a file.
void write_file_replacing(const std::string& path, const std::string& bytes);

}  // namespace velkor
