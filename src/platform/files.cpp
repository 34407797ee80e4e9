#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/interrupt.h"
#include "platform/json_text.h"
#include "platform/paths.h"

namespace velkor {
namespace {

constexpr std::size_t kPiece = 65536;
constexpr std::size_t kGrowStep = std::size_t{1} << 20;
// The small JSON files of the home directory never come near this.
constexpr long long kMaxSmallFileBytes = 16LL << 20;

std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// `written` (when given) counts the bytes that reached the file, also when a later write fails.
void write_all(int fd, std::string_view data, const std::string& path,
               std::size_t* written = nullptr) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, path);
    }
    off += static_cast<std::size_t>(n);
    if (written) *written = off;
  }
}

FileStamp stamp_of(const struct stat& st) {
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
          static_cast<long long>(st.st_size)};
}

}  // namespace

std::string temp_path_beside(const std::string& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return dir + "." + base + "." + std::to_string(::getpid()) + "." + suffix + ".tmp";
}

void remove_stale_temps(const std::string& path) {
  const std::string dir = dir_of(path);
  auto slash = path.rfind('/');
  const std::string prefix =
      "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const std::string own = std::to_string(::getpid());
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    // "<pid>.<16 hex digits>" between the prefix and ".tmp".
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    auto dot = middle.find('.');
    if (dot == std::string_view::npos || dot == 0 || middle.size() - dot - 1 != 16) continue;
    std::string_view pid = middle.substr(0, dot);
    if (pid == own || pid.find_first_not_of("0123456789") != std::string_view::npos ||
        pid.size() > 9) {
      continue;
    }
    // Only a writer that no longer runs: a live one (of any user) is still writing its file.
    if (::kill(static_cast<pid_t>(std::stol(std::string(pid))), 0) != 0 && errno == ESRCH)
      stale.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : stale) ::unlink((dir + "/" + name).c_str());
}

FileTooLarge::FileTooLarge(const std::string& p, long long sz, long long lim)
    : FileReadError("File too large to read whole: '" + p + "' (" + std::to_string(sz) +
                    " bytes, the limit is " + std::to_string(lim) + " bytes)"),
      path(p),
      size(sz),
      limit(lim) {}

namespace {

// Opens `path` for reading and applies the refusals of `opts`. `size` is the size of a regular
// file, 0 for other kinds.
Fd open_for_reading(const std::string& path, const ReadOptions& opts, long long& size) {
  // Without waiting, a FIFO is opened at once and refused below rather than blocking the open.
  int flags = O_RDONLY | O_CLOEXEC | (opts.regular_only ? O_NONBLOCK : 0);
  int fd;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) throw OsError(errno, path);
  Fd f(fd);
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) throw OsError(errno, path);
  if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
  bool regular = S_ISREG(st.st_mode);
  if (opts.regular_only && !regular) throw FileReadError("Not a regular file: '" + path + "'");
  size = regular ? static_cast<long long>(st.st_size) : 0;
  if (opts.max_bytes >= 0 && size > opts.max_bytes) throw FileTooLarge(path, size, opts.max_bytes);
  return f;
}

// One read(2); 0 at the end of the file.
std::size_t read_some(const Fd& f, char* buf, std::size_t n, const std::string& path) {
  while (true) {
    ssize_t got = ::read(f.get(), buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw OsError(errno, path);
  }
}

// A file that grew past the cap while it was read.
void check_cap(std::size_t total, const ReadOptions& opts, const std::string& path) {
  if (opts.max_bytes >= 0 && static_cast<long long>(total) > opts.max_bytes) {
    throw FileTooLarge(path, static_cast<long long>(total), opts.max_bytes);
  }
}

}  // namespace

std::string read_file_bytes(const std::string& path, const ReadOptions& opts) {
  long long size = 0;
  Fd f = open_for_reading(path, opts, size);
  // The bytes are read straight into the result, which is sized to the file plus one byte, so
  // that the end is seen in the same read: a large file is held once. With a cap, one byte past it
  // is all it takes to know that the file (grown since it was measured) is too large.
  std::size_t limit = opts.max_bytes >= 0 ? static_cast<std::size_t>(opts.max_bytes) + 1
                                          : std::numeric_limits<std::size_t>::max();
  std::string out(std::min(static_cast<std::size_t>(size) + 1, limit), '\0');
  std::size_t len = 0;
  while (true) {
    // A file that grows while read takes room a step at a time (the string's own growth keeps
    // the copies few), so the memory follows the bytes actually read.
    if (len == out.size()) out.resize(std::min(limit, len + kGrowStep));
    std::size_t n = read_some(f, out.data() + len, out.size() - len, path);
    if (n == 0) break;
    len += n;
    check_cap(len, opts, path);
  }
  out.resize(len);
  return out;
}

void ReadBuffer::reserve(std::size_t n) {
  if (n <= cap_) return;
  std::size_t grown = std::max(n, cap_ + cap_ / 2);
  std::unique_ptr<char[]> fresh(new char[grown]);
  if (len_) std::memcpy(fresh.get(), data_.get(), len_);
  data_ = std::move(fresh);
  cap_ = grown;
}

void read_file_into(const std::string& path, const ReadOptions& opts, ReadBuffer& buf) {
  buf.len_ = 0;
  long long size = 0;
  Fd f = open_for_reading(path, opts, size);
  // One byte more than the size, so that the end of the file is seen in the same read.
  buf.reserve(static_cast<std::size_t>(size) + 1);
  while (true) {
    if (buf.len_ == buf.cap_) buf.reserve(buf.cap_ + kPiece);
    std::size_t room = buf.cap_ - buf.len_;
    // With a cap, one byte past it is enough to know the file is too large.
    if (opts.max_bytes >= 0) {
      room = std::min(room, static_cast<std::size_t>(opts.max_bytes) + 1 - buf.len_);
    }
    std::size_t n = read_some(f, buf.data_.get() + buf.len_, room, path);
    if (n == 0) return;
    buf.len_ += n;
    check_cap(buf.len_, opts, path);
    // A short read once the whole reported size is in is the end of the file: the read that
    // would return nothing is saved (one system call of two for a small file). Files that report
    // no size (/proc) or come in smaller pieces read on to the end.
    if (size > 0 && buf.len_ >= static_cast<std::size_t>(size) && n < room) return;
  }
}

void read_file_pieces(const std::string& path, const ReadOptions& opts,
                      const std::function<bool(std::string_view)>& piece) {
  long long size = 0;
  Fd f = open_for_reading(path, opts, size);
  static thread_local char buf[kPiece];
  std::size_t total = 0, rounds = 0;
  while (std::size_t n = read_some(f, buf, sizeof buf, path)) {
    total += n;
    check_cap(total, opts, path);
    if (!piece(std::string_view(buf, n))) return;
    if ((++rounds & 255) == 0) check_interrupt();
  }
}

std::string read_stdin_bytes() {
  std::string text;
  char buf[kPiece];
  while (true) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      check_interrupt();
      continue;
    }
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

namespace {

// Rewrites the regular file `path` (status `st`) on its own inode. Room for the new bytes is
// reserved before anything is overwritten, so that a full disk or a file-size limit leaves the old
// content whole; only a failure of the disk itself can leave a mix.
void rewrite_in_place(const std::string& path, const std::string& data, const struct stat& st,
                      const WriteOptions& opts) {
  Fd f(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (!f.valid()) throw OsError(errno, path);
  if (opts.owner_only && ::fchmod(f.get(), 0600) != 0) throw OsError(errno, path);
  auto len = static_cast<off_t>(data.size());
  if (len > st.st_size && ::fallocate(f.get(), 0, 0, len) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    int err = errno;
    // Blocks reserved before the failure would show as zeros at the end.
    [[maybe_unused]] int r = ::ftruncate(f.get(), st.st_size);
    throw OsError(err, path);
  }
  write_all(f.get(), data, path);
  if (::ftruncate(f.get(), len) != 0) throw OsError(errno, path);
  if (::fsync(f.get()) != 0 && errno != EINVAL) throw OsError(errno, path);
  if (opts.stamp) {
    *opts.stamp = stamp_of(st);
    opts.stamp->size = len;
  }
}

// Gives the temporary file `fd` the owner and group of the file it replaces. False when the owner
// cannot be kept (the caller is not allowed to give files away): the file is to be rewritten in
// place then. A group we may not set is let go when the owner is already ours.
bool keep_owner(int fd, const struct stat& st, const std::string& path) {
  if (st.st_uid == ::geteuid() && st.st_gid == ::getegid()) return true;
  if (::fchown(fd, st.st_uid, st.st_gid) == 0) return true;
  if (errno != EPERM) throw OsError(errno, path);
  return st.st_uid == ::geteuid();
}

}  // namespace

bool write_file_atomic(const std::string& target, const std::string& data, WriteOptions opts) {
  return write_file_atomic_pieces(
      target, [&](const std::function<void(std::string_view)>& write) { write(data); },
      std::move(opts));
}

bool write_file_atomic_pieces(const std::string& target, const ContentPieces& content,
                              WriteOptions opts) {
  // Where the file is rewritten in place its size is needed first: the content is gathered.
  const auto whole = [&] {
    std::string data;
    content([&](std::string_view piece) { data.append(piece); });
    return data;
  };
  const bool keep = !opts.keep_replaced_as.empty();
  // Writing through a symbolic link replaces the file it points to, not the link itself. The
  // program's own files are never written through one: a link there was put by someone else.
  std::string path = target;
  struct stat lst {};
  const bool is_link = ::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  if (is_link && !opts.replace_link) {
    if (opts.home_file) throw OsError(ELOOP, target, "Not written through a symbolic link");
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  mode_t mode = 0666;
  struct stat st {};
  // A link to be replaced counts as no file: the rename puts a new one in its place.
  bool exists = !(is_link && opts.replace_link) && ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
    // A device, a FIFO or a socket renamed over would be gone (as root: /dev/zero made a file).
    if (!S_ISREG(st.st_mode)) throw OsError(EINVAL, path, "Not a regular file, not replaced");
    // A writable directory would let the rename replace a file its bits protect. The effective
    // ids decide, as they would for an open.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM)) {
      throw OsError(errno, path);
    }
    // Other names of the same file would keep the old content. A home file's other names are
    // not ours to write: they keep the old content.
    if (st.st_nlink > 1 && !opts.home_file) {
      if (keep) return false;
      rewrite_in_place(path, whole(), st, opts);
      return true;
    }
    mode = st.st_mode & 07777;
  } else if (opts.home_file) {
    // What the program keeps about the user (conversations, settings) is for the owner only.
    mode = 0600;
  } else if (!opts.owner_only && opts.mode < 0) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (opts.mode >= 0) {
    mode = static_cast<mode_t>(opts.mode) & 07777;
  } else if (opts.owner_only) {
    mode = 0600;
  }
  if (opts.home_file) remove_stale_temps(path);
  // The temporary file starts owner-only, so a secret is never readable by others, and gets its
  // final owner and bits before the rename.
  std::string tmp = temp_path_beside(path);
  Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!f.valid()) {
    int err = errno;
    // Report the failure against the file the caller named, not the temporary one.
    throw OsError(err, err == ENOENT || err == EACCES || err == EROFS || err == ENOTDIR
                           ? path
                           : dir_of(path));
  }
  try {
    // A home file another user owns (root's HOME of someone else) becomes ours rather than be
    // written in place.
    if (exists && !keep_owner(f.get(), st, path) && !opts.home_file) {
      f.reset();
      ::unlink(tmp.c_str());
      if (keep) return false;
      rewrite_in_place(path, whole(), st, opts);
      return true;
    }
    content([&](std::string_view piece) { write_all(f.get(), piece, path); });
    // After the owner, which clears the set-id bits. A failure to set the bits is not fatal: the
    // file stays owner-only, the safe side.
    ::fchmod(f.get(), mode);
    if (opts.durable && ::fsync(f.get()) != 0 && errno != EINVAL) throw OsError(errno, path);
    FileStamp written;
    if (opts.stamp) {
      struct stat now {};
      if (::fstat(f.get(), &now) != 0) throw OsError(errno, path);
      written = stamp_of(now);
    }
    if (::close(f.release()) != 0) throw OsError(errno, path);
    bool kept = false;
    if (keep && exists) {
      // The file about to be replaced gets a second name, so the rename leaves its content
      // there instead of freeing it; it must still be the one measured above.
      struct stat now {};
      if (::link(path.c_str(), opts.keep_replaced_as.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
      }
      if (::lstat(opts.keep_replaced_as.c_str(), &now) != 0 || now.st_ino != st.st_ino ||
          now.st_dev != st.st_dev) {
        ::unlink(opts.keep_replaced_as.c_str());
        ::unlink(tmp.c_str());
        return false;
      }
      kept = true;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      int err = errno;
      if (kept) ::unlink(opts.keep_replaced_as.c_str());
      throw OsError(err, path);
    }
    if (opts.stamp) *opts.stamp = written;
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  return true;
}

bool append_file(const std::string& path, const std::string& data, AppendOptions opts) {
  // Without waiting, a FIFO without a reader fails at once instead of hanging. A file that must be
  // the one stamped is never created.
  Fd f(::open(path.c_str(),
              O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                  (opts.only_onto ? 0 : O_CREAT) | (opts.home_file ? O_NOFOLLOW : 0),
              opts.home_file ? 0600 : 0666));
  if (!f.valid()) {
    if (errno == ENOENT && opts.only_onto) return false;
    if (errno == ELOOP && opts.home_file)
      throw OsError(ELOOP, path, "Not written through a symbolic link");
    throw OsError(errno, path);
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) throw OsError(errno, path);
  if (opts.only_onto) {
    if (!S_ISREG(st.st_mode) || stamp_of(st) != *opts.only_onto ||
        (opts.home_file && st.st_nlink > 1))
      return false;
    if (opts.owner_only && (st.st_mode & 07777) != 0600 && ::fchmod(f.get(), 0600) != 0)
      throw OsError(errno, path);
  }
  std::size_t written = 0;
  try {
    write_all(f.get(), data, path, &written);
  } catch (const OsError&) {
    // Half an append is taken back, unless another writer has added to the file since.
    struct stat now {};
    if (S_ISREG(st.st_mode) && written > 0 && ::fstat(f.get(), &now) == 0 &&
        now.st_size == st.st_size + static_cast<off_t>(written)) {
      [[maybe_unused]] int r = ::ftruncate(f.get(), st.st_size);
    }
    throw;
  }
  if (opts.durable && S_ISREG(st.st_mode) && ::fsync(f.get()) != 0 && errno != EINVAL)
    throw OsError(errno, path);
  if (opts.stamp) {
    *opts.stamp = stamp_of(st);
    opts.stamp->size = static_cast<long long>(st.st_size) + static_cast<long long>(data.size());
  }
  return true;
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

void write_file_replacing(const std::string& path, const std::string& data) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    Fd f(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK));
    if (!f.valid()) throw OsError(errno, path);
    write_all(f.get(), data, path);
    return;
  }
  write_file_atomic(path, data);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool writable_by_us(const std::string& path) {
  std::string p = path;
  while (true) {
    if (::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) == 0) return true;
    if (errno != ENOENT || p == "/" || p.empty()) return false;
    p = path_dirname(p);
  }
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

Json parse_json_file(const std::string& path) {
  long long size = 0;
  Fd f = open_for_reading(path, {.regular_only = true}, size);
  std::size_t rounds = 0;
  return parse_json_pieces([&](char* buf, std::size_t n) {
    if ((++rounds & 255) == 0) check_interrupt();
    return read_some(f, buf, n, path);
  });
}

Json load_json_file(const std::string& path, JsonShape shape, std::string* passed_over) {
  Json empty = shape == JsonShape::object ? Json::object() : Json::array();
  std::string bytes;
  try {
    // A FIFO or device in its place would hang start-up or exhaust memory: taken as absent.
    bytes = read_file_bytes(path, {.regular_only = true, .max_bytes = kMaxSmallFileBytes});
  } catch (const OsError& e) {
    if (passed_over && e.err() == EISDIR) *passed_over = e.what();
    return empty;
  } catch (const FileReadError& e) {
    if (passed_over) *passed_over = e.what();
    return empty;
  }
  auto value = try_parse_json(bytes);
  if (!value) return empty;
  if (shape == JsonShape::object ? !value->is_object() : !value->is_array()) return empty;
  return *value;
}

}  // namespace velkor
