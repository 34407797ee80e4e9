#include "platform/fs_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/interrupt.h"

namespace velkor {
namespace {

EntryType type_of_mode(mode_t m) {
  if (S_ISREG(m)) return EntryType::regular;
  if (S_ISDIR(m)) return EntryType::directory;
  if (S_ISLNK(m)) return EntryType::symlink;
  return EntryType::other;
}

std::optional<FileStatus> status_of(int rc, const struct stat& st) {
  if (rc != 0) return std::nullopt;
  FileStatus s;
  s.type = type_of_mode(st.st_mode);
  s.mode = st.st_mode;
  s.size = static_cast<long long>(st.st_size);
  s.mtime = st.st_mtim;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  return s;
}

std::string child_path(const std::string& dir, std::string_view name) {
  std::string p;
  p.reserve(dir.size() + name.size() + 1);
  p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p.append(name);
  return p;
}

// Reads a directory; false when it cannot be opened. With `keep_fd`, a descriptor of the
// directory stays open there (or -1 when none could be spared).
bool read_dir(const std::string& dir, std::vector<DirEntry>& out, int& err, Fd* keep_fd = nullptr) {
  int fd;
  do fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return false;
  }
  if (keep_fd) keep_fd->reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  DIR* d = ::fdopendir(fd);
  if (!d) {
    err = errno;
    ::close(fd);
    if (keep_fd) keep_fd->reset();
    return false;
  }
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    EntryType t;
    switch (e->d_type) {
      case DT_REG:
        t = EntryType::regular;
        break;
      case DT_DIR:
        t = EntryType::directory;
        break;
      case DT_LNK:
        t = EntryType::symlink;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        t = ::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 ? type_of_mode(st.st_mode)
                                                            : EntryType::other;
        break;
      }
      default:
        t = EntryType::other;
    }
    out.push_back({n, t});
  }
  ::closedir(d);
  return true;
}

struct Level {
  std::string path;
  std::vector<DirEntry> entries;
  std::size_t next = 0;
  Fd fd;  // kept open while the level is walked (invalid when none could be spared)
};

// Directories deeper than this are walked without a kept descriptor, so a very deep tree cannot
// use up the descriptor table.
constexpr std::size_t kMaxKeptFds = 64;

}  // namespace

std::vector<DirEntry> list_directory(const std::string& dir) {
  std::vector<DirEntry> out;
  int err = 0;
  if (!read_dir(dir, out, err)) throw OsError(err, dir);
  return out;
}

void walk_tree(const std::string& root, const std::function<bool(const WalkEntry&)>& visit,
               bool sorted) {
  std::vector<Level> stack;
  auto push = [&](std::string path) {
    Level lv;
    lv.path = std::move(path);
    int err = 0;
    if (!read_dir(lv.path, lv.entries, err, stack.size() < kMaxKeptFds ? &lv.fd : nullptr)) return;
    if (sorted) {
      std::sort(lv.entries.begin(), lv.entries.end(),
                [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    }
    stack.push_back(std::move(lv));
  };
  push(root);
  std::size_t count = 0;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next >= top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirEntry& e = top.entries[top.next++];
    if ((++count & 255) == 0) check_interrupt();
    std::string path = child_path(top.path, e.name);
    WalkEntry we{path, e.name, e.type, stack.size(), top.fd.get()};
    bool descend = visit(we);
    if (descend && e.type == EntryType::directory) push(std::move(path));
  }
}

std::optional<FileStatus> stat_entry(const WalkEntry& e, bool follow) {
  struct stat st {};
  if (e.dir_fd >= 0) {
    std::string name(e.name);
    return status_of(::fstatat(e.dir_fd, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW), st);
  }
  return status_of(follow ? ::stat(e.path.c_str(), &st) : ::lstat(e.path.c_str(), &st), st);
}

bool path_less(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    // The separator sorts before every other byte, which compares component by component.
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

std::optional<FileStatus> stat_path(const std::string& path) {
  struct stat st {};
  return status_of(::stat(path.c_str(), &st), st);
}

std::optional<FileStatus> lstat_path(const std::string& path) {
  struct stat st {};
  return status_of(::lstat(path.c_str(), &st), st);
}

}  // namespace velkor
