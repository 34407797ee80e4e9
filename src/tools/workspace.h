// Helpers shared by the tools that look at the user's files: paths shown relative to the working
// directory, and whole files read as text. Writing goes through platform/files.h
// (write_file_replacing).
#pragma once

#include <string>

#include "platform/files.h"

namespace velkor {

// Files larger than this are not read whole (the text would not fit the memory several times).
inline constexpr long long kMaxTextFileBytes = 1LL << 30;

// `path` below the working directory ("." for the directory itself), or `path` unchanged when it
// lies outside. Both the working directory as given and its resolved form are tried.
std::string rel_to_workdir(const std::string& path, const std::string& workdir);

// Reads a whole file as text: UTF-8 with U+FFFD for bad bytes, CR LF and CR read as LF. Raises
// OsError ("[Errno 21] Is a directory: '<path>'" and the like) and FileReadError for what is not
// a regular file (a FIFO or a device might never end) or is larger than kMaxTextFileBytes (the
// message gives both sizes for people).
std::string read_text_file(const std::string& path);

// The raw bytes of a regular file, with the same refusals as read_text_file.
std::string read_regular_bytes(const std::string& path);

}  // namespace velkor
