#include "tools/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/style.h"

namespace velkor {
namespace {

bool under(const std::string& path, const std::string& dir, std::string& rel) {
  if (dir.empty()) return false;
  if (path == dir) {
    rel = ".";
    return true;
  }
  std::string prefix = dir.back() == '/' ? dir : dir + "/";
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
    rel = path.substr(prefix.size());
    return true;
  }
  return false;
}

}  // namespace

std::string rel_to_workdir(const std::string& path, const std::string& workdir) {
  std::string rel;
  if (under(path, workdir, rel)) return rel;
  if (under(path, _resolve("", workdir), rel)) return rel;
  return path;
}

std::string read_regular_bytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw OsError(errno, path);
  struct stat st {};
  int rc = ::fstat(fd, &st);
  int err = errno;
  ::close(fd);
  if (rc != 0) throw OsError(err, path);
  if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
  if (!S_ISREG(st.st_mode)) throw FileReadError("Not a regular file: '" + path + "'");
  if (st.st_size > kMaxTextFileBytes) {
    throw FileReadError("File too large to read whole: '" + path + "' (" + _hsize(st.st_size) +
                        ", the limit is " + _hsize(kMaxTextFileBytes) + ")");
  }
  return read_file_bytes(path);
}

std::string read_text_file(const std::string& path) {
  std::string bytes = read_regular_bytes(path);
  if (is_valid_utf8(bytes)) {
    if (bytes.find('\r') == std::string::npos) return bytes;
    return normalize_newlines(bytes);
  }
  return bytes_to_text(bytes);
}

void write_file_replacing(const std::string& path, const std::string& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw OsError(errno, path);
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        throw OsError(err, path);
      }
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return;
  }
  write_file_atomic(path, bytes);
}

}  // namespace velkor
