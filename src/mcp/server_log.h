// A tool server's log file: its standard error and what this client noticed about it (lines on
// standard output that were not protocol, dropped answers, how it ended), one line each, appended.
// The terminal never shows them; /mcp shows the last lines of standard error. A log over 1 MB at
// the start of a connection is moved to "<file>.1". A log that cannot be written is given up
// without a word (the server works the same). Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace velkor {

class ServerLog {
 public:
  explicit ServerLog(std::string path);  // empty: nothing is written
  // A line the server wrote on standard error.
  void line(std::string_view text);
  // A line of this client's own.
  void note(std::string_view text);
  const std::string& path() const { return path_; }

 private:
  void append(std::string text);

  std::string path_;
  std::mutex m_;
  bool failed_ = false;
};

// The log of `server` under ~/.velkor_mcp/logs/ (created owner-only when missing); empty (no log)
// when a folder on the way cannot be made or is a symbolic link.
std::string server_log_path(const std::string& server);

}  // namespace velkor
