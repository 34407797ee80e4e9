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

EntryType type_of_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryType::regular;
    case DT_DIR:
      return EntryType::directory;
    case DT_LNK:
      return EntryType::symlink;
    default:
      return EntryType::other;
  }
}

// Reads the open directory `fd` with getdents64 straight into `out`: no DIR stream to set up and
// no per-entry call. Types the file system does not report are asked of the directory itself. A
// failure part way keeps what was read, as a stream of entries that ends early would.
void read_entries(int fd, std::vector<DirEntry>& out) {
  alignas(8) char buf[32768];
  while (true) {
    ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t off = 0; off < n;) {
      auto* d = reinterpret_cast<const dirent64*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      EntryType t = type_of_dirent(d->d_type);
      if (d->d_type == DT_UNKNOWN) {
        struct stat st {};
        t = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? type_of_mode(st.st_mode)
                                                               : EntryType::other;
      }
      out.push_back({name, t});
    }
  }
}

// Byte order of the names, which puts full paths in component order (see path_less).
void sort_entries(std::vector<DirEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
}

// Opens a directory, relative to its parent's descriptor when there is one (the kernel then
// looks up one name instead of the whole path; `name` ends in a NUL). -1 with errno set on
// failure.
int open_dir(int parent_fd, std::string_view name, const std::string& path) {
  int fd;
  // O_NOFOLLOW: a directory swapped for a link since it was listed is not followed.
  do
    fd = parent_fd >= 0
             ? ::openat(parent_fd, name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
             : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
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
  Fd fd(open_dir(-1, {}, dir));
  if (!fd.valid()) throw OsError(errno, dir);
  read_entries(fd.get(), out);
  return out;
}

void read_sorted_directory(const std::string& dir, bool follow_link, std::vector<DirEntry>& out) {
  out.clear();
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  int raw;
  do raw = ::open(dir.c_str(), flags);
  while (raw < 0 && errno == EINTR);
  Fd fd(raw);
  if (!fd.valid()) return;
  read_entries(fd.get(), out);
  sort_entries(out);
}

void walk_tree(const std::string& root, const std::function<bool(const WalkEntry&)>& visit,
               bool sorted) {
  std::vector<Level> stack;
  // Reads the directory `name` of the level on top (the root when there is none) and makes it
  // the new top; a directory that cannot be read is left out.
  auto push = [&](std::string path, std::string_view name) {
    int parent = stack.empty() ? -1 : stack.back().fd.get();
    Fd fd(open_dir(parent, name, path));
    if (!fd.valid()) return;
    Level lv;
    lv.path = std::move(path);
    read_entries(fd.get(), lv.entries);
    if (sorted) sort_entries(lv.entries);
    // Very deep trees are walked without kept descriptors, so they cannot use up the table.
    if (stack.size() < kMaxKeptFds) lv.fd = std::move(fd);
    stack.push_back(std::move(lv));
  };
  push(root, {});
  std::size_t count = 0;
  std::string path;  // reused for every entry: only directories need a copy of their own
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next >= top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirEntry& e = top.entries[top.next++];
    if ((++count & 255) == 0) check_interrupt();
    path.assign(top.path);
    if (path.empty() || path.back() != '/') path += '/';
    path += e.name;
    WalkEntry we{path, e.name, e.type, stack.size(), top.fd.get()};
    bool descend = visit(we);
    // `top` and `e` stay valid until the push, which may move the stack.
    if (descend && e.type == EntryType::directory) push(path, e.name);
  }
}

std::optional<FileStatus> stat_entry(const WalkEntry& e, bool follow) {
  struct stat st {};
  if (e.dir_fd >= 0) {
    // The walk's names end in a NUL (see WalkEntry).
    return status_of(::fstatat(e.dir_fd, e.name.data(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW), st);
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
