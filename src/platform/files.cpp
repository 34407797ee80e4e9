#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/errors.h"

namespace velkor {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string temp_name(const std::string& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  char suffix[17];
  snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return dir + "." + base + "." + suffix + ".tmp";
}

void write_all(int fd, const std::string& data, const std::string& path) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, path);
    }
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string read_file_bytes(const std::string& path) {
  Fd f;
  do f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (f.fd < 0 && errno == EINTR);
  if (f.fd < 0) throw OsError(errno, path);
  struct stat st {};
  if (fstat(f.fd, &st) == 0 && S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void write_file_atomic(const std::string& target, const std::string& data, WriteOptions opts) {
  // Writing through a symbolic link replaces the file it points to, not the link itself.
  std::string path = target;
  struct stat lst {};
  if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
    mode = st.st_mode & 07777;
    keep_mode = true;
  }
  if (opts.owner_only) {
    mode = 0600;
    keep_mode = true;
  } else if (!keep_mode) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // The temporary file starts owner-only, so a secret is never readable by others, and gets its
  // final bits before the rename.
  std::string tmp = temp_name(path);
  Fd f;
  f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (f.fd < 0) {
    int err = errno;
    // Report the failure against the file the caller named, not the temporary one.
    throw OsError(err, err == ENOENT || err == EACCES || err == EROFS || err == ENOTDIR
                           ? path
                           : dir_of(path));
  }
  try {
    write_all(f.fd, data, path);
    // A failure to set the bits is not fatal: the file stays owner-only, the safe side.
    if (::fchmod(f.fd, mode) != 0) mode = 0600;
    if (::fsync(f.fd) != 0 && errno != EINVAL) throw OsError(errno, path);
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) throw OsError(errno, path);
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw OsError(errno, path);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

void remove_file(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw OsError(errno, path);
  }
  if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw OsError(errno, path);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string home_path(const std::string& name) {
  std::string home = home_dir();
  if (!home.empty() && home.back() == '/') home.pop_back();
  return home + "/" + name;
}

Json load_json_file(const std::string& path, JsonShape shape) {
  Json empty = shape == JsonShape::object ? Json::object() : Json::array();
  std::string bytes;
  try {
    bytes = read_file_bytes(path);
  } catch (const OsError&) {
    return empty;
  }
  auto value = try_parse_json(bytes);
  if (!value) return empty;
  if (shape == JsonShape::object ? !value->is_object() : !value->is_array()) return empty;
  return *value;
}

}  // namespace velkor
