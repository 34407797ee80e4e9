// Failures of system calls carry their errno and the path concerned, and print in the form the
// user and the model see: "[Errno 2] No such file or directory: '/tmp/x'".
#pragma once

#include <stdexcept>
#include <string>

namespace velkor {

// "[Errno <n>] <strerror text>: '<path>'"; without a path, "[Errno <n>] <strerror text>".
std::string errno_message(int err, const std::string& path = "");

class OsError : public std::runtime_error {
 public:
  OsError(int err, const std::string& path)
      : std::runtime_error(errno_message(err, path)), err_(err), path_(path) {}
  // The same form with the program's own description in place of the strerror text, for a refusal
  // that no system call made: "[Errno 40] Not written through a symbolic link: '<path>'".
  OsError(int err, const std::string& path, const std::string& description)
      : std::runtime_error("[Errno " + std::to_string(err) + "] " + description + ": '" + path +
                           "'"),
        err_(err),
        path_(path) {}
  int err() const { return err_; }
  const std::string& path() const { return path_; }

 private:
  int err_;
  std::string path_;
};

}  // namespace velkor
