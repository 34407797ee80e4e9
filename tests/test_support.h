// Small fixtures shared by the tests: temporary directories, scoped environment variables and
// standard input, and file helpers. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/line_editor.h"
#include "term/style.h"

namespace velkor::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    // Resolve /tmp links so results compare equal to resolved paths.
    path_ = std::filesystem::canonical(made).string();
  }
  ~TempDir() {
    std::error_code ec;
    // Give back permissions a test took away so that everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink()) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline void write_text(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Standard input replaced by a pipe holding `text`, then end of input, for the scope: the answers
// to the questions a command asks.
class ScopedStdin {
 public:
  explicit ScopedStdin(const std::string& text) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    saved_ = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write");
    }
    ::close(fds[1]);
    reset_plain_input();
  }
  ~ScopedStdin() {
    ::dup2(saved_, 0);
    ::close(saved_);
    reset_plain_input();
  }
  ScopedStdin(const ScopedStdin&) = delete;
  ScopedStdin& operator=(const ScopedStdin&) = delete;

 private:
  int saved_ = -1;
};

// The process-wide output style set for the scope (tests start with the terminal style).
class ScopedOutputStyle {
 public:
  explicit ScopedOutputStyle(OutputStyle style) : saved_(output_style()) {
    set_output_style(style);
  }
  ~ScopedOutputStyle() { set_output_style(saved_); }
  ScopedOutputStyle(const ScopedOutputStyle&) = delete;
  ScopedOutputStyle& operator=(const ScopedOutputStyle&) = delete;

 private:
  OutputStyle saved_;
};

// The permission bits of what stands at `path`, links followed; a failure of the test when
// nothing does.
inline mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Whether anything, a dangling link included, stands at `path`.
inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

}  // namespace velkor::test

namespace velkor::test {

// Lines of `text` (split at line feeds) that start with `prefix`.
inline std::size_t count_lines_starting(const std::string& text, const std::string& prefix) {
  std::size_t n = 0, start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (line.rfind(prefix, 0) == 0) ++n;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return n;
}

}  // namespace velkor::test
