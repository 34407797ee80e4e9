#include "platform/fs_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/fs_walk.h"
#include "platform/interrupt.h"
#include "platform/paths.h"

namespace velkor {
namespace {

bool stat_raw(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }
bool lstat_raw(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// Copies from the current offset of `in` to the current offset of `out` until the end of `in`. The
// two paths serve only to name the failing side in an error.
void copy_bytes(int in, int out, const std::string& src, const std::string& dest) {
  // copy_file_range lets the kernel copy (or share extents); plain reads and writes otherwise.
  bool kernel_copy = true;
  char buf[1 << 16];
  std::size_t rounds = 0;
  while (true) {
    // True on rounds 64, 128 and so on, so a long copy can be interrupted without paying for the
    // check on each round.
    if ((++rounds & 63) == 0) check_interrupt();
    if (kernel_copy) {
      // Null offsets make the kernel advance both descriptors' own positions. The read and write
      // path below can therefore take over in mid-file without skipping or repeating bytes. One
      // call asks for at most 16 MiB.
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 24, 0);
      if (n > 0) continue;
      if (n == 0) return;
      if (errno == EINTR) continue;
      // These errors mean that this pair of files cannot use the call, not that the data is bad,
      // so the loop switches for good to read and write.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF) {
        kernel_copy = false;
        continue;
      }
      throw OsError(errno, dest);
    }
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, src);
    }
    if (n == 0) return;
    // write may take less than it was given. If 65536 bytes were read and 40000 written, the next
    // call starts at buf + 40000 with 25536 left.
    std::size_t off = 0;
    while (off < static_cast<std::size_t>(n)) {
      ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n) - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw OsError(errno, dest);
      }
      off += static_cast<std::size_t>(w);
    }
  }
}

// Opens a regular file for reading without ever blocking on a FIFO.
Fd open_regular(const std::string& src, struct stat& st) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the type check below
  // gets its chance to refuse it. The check uses fstat on the descriptor, so it judges the very
  // file that will be read, even if the path is changed meanwhile.
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) throw OsError(errno, src);
  if (::fstat(in.get(), &st) != 0) throw OsError(errno, src);
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, src);
    throw FsError("'" + src + "' is not a regular file");
  }
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  return in;
}

// Has to run after the last write: writing renews the modification time and can clear the
// set-user-ID and set-group-ID bits, which the mask 07777 keeps.
void apply_meta(int fd, const struct stat& st) {
  ::fchmod(fd, st.st_mode & 07777);
  timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(fd, times);
}

// A file of a new tree: written in place, no temporary name needed.
void copy_file_direct(const std::string& src, const std::string& dest) {
  struct stat st {};
  Fd in = open_regular(src, st);
  // Mode 0600 keeps the contents private to the owner until apply_meta sets the source's bits.
  Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid()) throw OsError(errno, dest);
  copy_bytes(in.get(), out.get(), src, dest);
  apply_meta(out.get(), st);
}

// With `force`, each directory is made writable and searchable first (the copy of a read-only
// source directory carries its bits).
void remove_contents(int dirfd, const std::string& path, bool force = false) {
  int dup = ::dup(dirfd);
  if (dup < 0) throw OsError(errno, path);
  DIR* d = ::fdopendir(dup);
  if (!d) {
    int err = errno;
    ::close(dup);
    throw OsError(err, path);
  }
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(dirfd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(n, is_dir);
  }
  ::closedir(d);
  for (const auto& [name, is_dir] : entries) {
    std::string child = path_join(path, name);
    if (is_dir) {
      if (force) ::fchmodat(dirfd, name.c_str(), 0700, 0);
      Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.valid()) throw OsError(errno, child);
      remove_contents(sub.get(), child, force);
      if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) throw OsError(errno, child);
    } else if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
      throw OsError(errno, child);
    }
  }
}

// Stops at the first failure: what was copied is removed again by the caller.
struct TreeCopy {
  bool follow_links;
  std::set<std::pair<dev_t, ino_t>> ancestors;
  bool made_root = false;  // the top directory of the copy exists and is ours to remove

  void copy_dir(const std::string& src, const std::string& dest, const struct stat& src_st) {
    check_interrupt();
    if (::mkdir(dest.c_str(), 0700) != 0) throw OsError(errno, dest);
    made_root = true;
    ancestors.insert({src_st.st_dev, src_st.st_ino});
    std::vector<DirEntry> entries = list_directory(src);
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    for (const auto& e : entries) copy_entry(path_join(src, e.name), path_join(dest, e.name));
    ancestors.erase({src_st.st_dev, src_st.st_ino});
    // Bits last, so that a read-only source directory can still be filled.
    ::chmod(dest.c_str(), src_st.st_mode & 07777);
    timespec times[2] = {src_st.st_atim, src_st.st_mtim};
    ::utimensat(AT_FDCWD, dest.c_str(), times, 0);
  }

  void copy_entry(const std::string& s, const std::string& d) {
    struct stat st {};
    if (!lstat_raw(s, st)) throw OsError(errno, s);
    if (S_ISLNK(st.st_mode)) {
      if (!follow_links) {
        std::string target(4096, '\0');
        ssize_t n = ::readlink(s.c_str(), target.data(), target.size());
        if (n < 0) throw OsError(errno, s);
        target.resize(static_cast<std::size_t>(n));
        if (::symlink(target.c_str(), d.c_str()) != 0) throw OsError(errno, d);
        return;
      }
      // From here `st` describes what the link points to, so the branches below treat the link as
      // that file or directory. A dangling link fails here with ENOENT.
      if (!stat_raw(s, st)) throw OsError(errno, s);
    }
    if (S_ISDIR(st.st_mode)) {
      // Also caught before the copy starts; this guards a link changed since.
      if (ancestors.count({st.st_dev, st.st_ino})) throw OsError(ELOOP, s);
      copy_dir(s, d, st);
    } else {
      copy_file_direct(s, d);
    }
  }
};

using DirKey = std::pair<dev_t, ino_t>;

// Adds `path` (resolved) and every directory above it.
void add_dir_and_above(const std::string& path, std::set<DirKey>& keys) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return;
  std::string p = real;
  std::free(real);
  while (!p.empty()) {
    struct stat st {};
    if (stat_raw(p, st)) keys.insert({st.st_dev, st.st_ino});
    if (p == "/") break;
    p = path_dirname(p);
  }
}

// Walks the tree a link-following copy of `src` would walk, before anything is written, and
// refuses a link to a directory that holds it: the source itself, a directory above it or above
// the destination, or one on the way down. Followed, such a link repeats the tree level after
// level until the disk is full. Raises OsError(ELOOP) naming the link.
struct LoopScan {
  std::set<DirKey> outer;    // `src`, the directories above it and above the destination
  std::set<DirKey> on_path;  // the directories being walked below `src`

  void walk(const std::string& dir) {
    check_interrupt();
    std::vector<DirEntry> entries;
    try {
      entries = list_directory(dir);
    } catch (const OsError&) {
      return;  // the copy itself meets it and reports it
    }
    for (const auto& e : entries) {
      if (e.type == EntryType::regular || e.type == EntryType::other) continue;
      std::string path = path_join(dir, e.name);
      struct stat st {};
      if (!stat_raw(path, st) || !S_ISDIR(st.st_mode)) continue;
      DirKey key{st.st_dev, st.st_ino};
      if (outer.count(key) || on_path.count(key)) throw OsError(ELOOP, path);
      on_path.insert(key);
      walk(path);
      on_path.erase(key);
    }
  }
};

void refuse_link_loops(const std::string& src, const std::string& dest) {
  LoopScan scan;
  add_dir_and_above(src, scan.outer);
  std::string existing = path_dirname(dest);
  while (!existing.empty() && existing != "/" && !path_exists(existing)) {
    existing = path_dirname(existing);
  }
  if (!existing.empty()) add_dir_and_above(existing, scan.outer);
  scan.walk(src);
}

// Takes back a failed copy: `dest` with everything in it, then the parents that were made for it
// (innermost first, and only while empty).
void discard_copy(const std::string& dest, bool made_root,
                  const std::vector<std::string>& parents) {
  if (made_root) {
    ::chmod(dest.c_str(), 0700);
    Fd dir(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    try {
      if (dir.valid()) remove_contents(dir.get(), dest, true);
    } catch (const OsError&) {
      // Left behind; the failure of the copy is what the caller reports.
    }
    ::rmdir(dest.c_str());
  }
  for (const auto& p : parents) ::rmdir(p.c_str());
}

}  // namespace

// Tries the full path first and climbs only on ENOENT. With only "/a" present, "/a/b/c" fails, the
// recursion creates "/a/b", and the second mkdir creates "/a/b/c". stat follows links, so a link
// to a directory counts as an existing directory.
void make_dirs(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  int err = errno;
  struct stat st {};
  if (err == EEXIST) {
    if (stat_raw(path, st) && S_ISDIR(st.st_mode)) return;
    throw OsError(EEXIST, path);
  }
  if (err == ENOENT) {
    std::string parent = path_dirname(path);
    // An empty or unchanged parent means there is nothing further up to create, which ends the
    // recursion.
    if (!parent.empty() && parent != path) {
      make_dirs(parent);
      if (::mkdir(path.c_str(), 0777) == 0) return;
      err = errno;
      // Another process may have created the directory between the two attempts; that counts as
      // success.
      if (err == EEXIST && stat_raw(path, st) && S_ISDIR(st.st_mode)) return;
    }
  }
  throw OsError(err, path);
}

void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  // Kept before the lookup, which may overwrite errno.
  int err = errno;
  auto st = stat_path(path);
  if (err == EEXIST && st && st->is_dir()) return;
  throw OsError(err, path);
}

void set_mode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode & 07777) != 0) throw OsError(errno, path);
}

void make_private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return;
  int err = errno;
  struct stat st {};
  if (err == EEXIST && stat_raw(path, st) && S_ISDIR(st.st_mode)) return;
  throw OsError(err, path);
}

std::string read_link(const std::string& path) {
  // readlink neither adds a terminator nor reports the full length. A target of 255 bytes fits at
  // once, while one of 256 fills the buffer and is read again with 512.
  std::string target(256, '\0');
  while (true) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) throw OsError(errno, path);
    // A result that fills the buffer may have been cut: try again with more room.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

void replace_with_symlink(const std::string& target, const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a link that points to a directory may be replaced, while a
  // real directory may not.
  if (lstat_raw(path, st) && S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
  // The link is made under a temporary name because symlink cannot overwrite; the rename then
  // swaps it in, and `path` is at no moment missing.
  std::string tmp = temp_path_beside(path);
  if (::symlink(target.c_str(), tmp.c_str()) != 0) throw OsError(errno, path);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw OsError(err, path);
  }
}

void rename_no_replace(const std::string& src, const std::string& dest) {
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  // EINVAL and ENOSYS mean that the flag or the call is not supported and lead to the fallback.
  // For other errors the message names `dest` if it was taken, otherwise `src`.
  if (err != EINVAL && err != ENOSYS) throw OsError(err, err == EEXIST ? dest : src);
  // File systems without the flag: a hard link fails atomically when `dest` exists.
  if (::link(src.c_str(), dest.c_str()) != 0) {
    err = errno;
    throw OsError(err, err == EEXIST ? dest : src);
  }
  // Both names now refer to the same file. If the old one cannot be removed, the new one is taken
  // back, so that a failure leaves `src` as it was.
  if (::unlink(src.c_str()) != 0) {
    err = errno;
    ::unlink(dest.c_str());
    throw OsError(err, src);
  }
}

void remove_empty_dir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) throw OsError(errno, path);
}

void remove_tree(const std::string& path) {
  struct stat st {};
  if (!lstat_raw(path, st)) throw OsError(errno, path);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) throw OsError(errno, path);
    return;
  }
  // The descriptor is what remove_contents works from; O_NOFOLLOW refuses a link put in place
  // since the lstat above.
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) throw OsError(errno, path);
  remove_contents(dir.get(), path);
  if (::rmdir(path.c_str()) != 0) throw OsError(errno, path);
}

void copy_file_with_meta(const std::string& src, const std::string& dest) {
  struct stat st {};
  Fd in = open_regular(src, st);
  struct stat dst {};
  // Comparing device and inode also finds the same file behind a hard link or a symbolic link,
  // where the two paths differ.
  if (stat_raw(dest, dst) && dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) {
    throw FsError("'" + src + "' and '" + dest + "' are the same file");
  }
  std::string tmp = temp_path_beside(dest);
  // O_EXCL guarantees a newly created file. The open stands outside the try block, so when the
  // name is already taken the cleanup does not delete somebody else's file.
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) throw OsError(errno, dest);
  try {
    copy_bytes(in.get(), out.get(), src, dest);
    apply_meta(out.get(), st);
    // The data is flushed before the rename, so that a crash does not leave `dest` naming a file
    // whose contents never reached the disk. EINVAL comes from files that do not support syncing
    // and is let pass.
    if (::fsync(out.get()) != 0 && errno != EINVAL) throw OsError(errno, dest);
    if (::rename(tmp.c_str(), dest.c_str()) != 0) throw OsError(errno, dest);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

void copy_tree(const std::string& src, const std::string& dest, bool follow_links,
               const BeforeChange& before) {
  struct stat st {};
  if (!stat_raw(src, st)) throw OsError(errno, src);
  if (path_within(dest, src)) {
    throw FsError("Cannot copy a directory '" + src + "' into itself '" + dest + "'");
  }
  struct stat dst {};
  if (lstat_raw(dest, dst)) throw OsError(EEXIST, dest);
  if (follow_links) refuse_link_loops(src, dest);
  if (before) before({dest, true});
  // The parents still missing, innermost first: a failure removes only what the copy made.
  std::vector<std::string> made_parents;
  std::string parent = path_dirname(dest);
  for (std::string p = parent; !p.empty() && p != "/"; p = path_dirname(p)) {
    struct stat pst {};
    if (lstat_raw(p, pst)) break;
    made_parents.push_back(p);
  }
  TreeCopy tc{follow_links, {}, false};
  try {
    if (!parent.empty()) make_dirs(parent);
    tc.copy_dir(src, dest, st);
  } catch (...) {
    discard_copy(dest, tc.made_root, made_parents);
    throw;
  }
}

void move_across(const std::string& src, const std::string& dest) {
  if (::rename(src.c_str(), dest.c_str()) == 0) return;
  // Only a move between file systems goes on to copy; any other failure of the rename is final.
  if (errno != EXDEV) throw OsError(errno, src);
  struct stat st {};
  if (!lstat_raw(src, st)) throw OsError(errno, src);
  if (S_ISDIR(st.st_mode)) {
    copy_tree(src, dest, false);
    // Reached only if copy_tree did not throw, and it throws if even one entry failed, so an
    // incomplete copy leaves the source whole.
    remove_tree(src);
  } else if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
    if (n < 0) throw OsError(errno, src);
    target.resize(static_cast<std::size_t>(n));
    if (::symlink(target.c_str(), dest.c_str()) != 0) throw OsError(errno, dest);
    if (::unlink(src.c_str()) != 0) throw OsError(errno, src);
  } else {
    copy_file_with_meta(src, dest);
    if (::unlink(src.c_str()) != 0) throw OsError(errno, src);
  }
}

void copy_path(const std::string& src, const std::string& dest, const BeforeChange& before) {
  auto st = stat_path(src);
  if (!st) throw OsError(errno, src);
  if (st->is_dir()) {
    copy_tree(src, dest, true, before);
    return;
  }
  if (!st->is_regular()) throw FsError("'" + src + "' is not a regular file");
  auto dst = stat_path(dest);
  const std::string target = dst && dst->is_dir() ? path_join(dest, path_basename(src)) : dest;
  if (auto there = stat_path(target); there && there->same_file(*st)) {
    throw FsError("'" + src + "' and '" + target + "' are the same file");
  }
  if (before) before({target, false});
  copy_file_with_meta(src, target);
}

void move_path(const std::string& src, const std::string& dest, const BeforeChange& before) {
  auto sst = lstat_path(src);
  if (!sst) throw OsError(errno, src);
  std::string target = dest;
  auto dst = stat_path(dest);
  bool same = dst && dst->same_file(*sst);
  if (!same && dst && dst->is_dir()) {
    target = path_join(dest, path_basename(src));
    if (stat_path(target)) throw FsError("Destination path '" + target + "' already exists");
  }
  if (sst->is_dir() && target != src && path_within(target, src)) {
    throw FsError("Cannot move a directory '" + src + "' into itself '" + target + "'.");
  }
  if (same) return;
  if (before) before({target, sst->is_dir()});
  move_across(src, target);
}

void touch_file(const std::string& path) {
  std::string parent = path_dirname(path);
  if (!parent.empty()) make_dirs(parent);
  // Times first: whatever is there (a read-only file, a directory, a FIFO) is only touched.
  if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0) return;
  if (errno != ENOENT) throw OsError(errno, path);
  // Without O_TRUNC or O_EXCL, a file that another process created since the check above is opened
  // and keeps its contents.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd.valid()) throw OsError(errno, path);
}

ScratchDir::ScratchDir() {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string base = env && *env ? env : "/tmp";
  std::string tmpl = path_join(base, "velkor-XXXXXX");
  // mkdtemp replaces the six X characters in the string itself, so `tmpl` then holds the real
  // name.
  if (!::mkdtemp(tmpl.data())) throw OsError(errno, base);
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // remove_tree reports failure by throwing, and an exception leaving a destructor would end the
  // program.
  try {
    remove_tree(path_);
  } catch (const std::exception&) {
    // Left behind in the temporary directory; nothing the caller could do about it.
  }
}

std::string mode_string(mode_t m) {
  std::string s(10, '-');
  s[0] = S_ISLNK(m)    ? 'l'
         : S_ISSOCK(m) ? 's'
         : S_ISREG(m)  ? '-'
         : S_ISBLK(m)  ? 'b'
         : S_ISDIR(m)  ? 'd'
         : S_ISCHR(m)  ? 'c'
         : S_ISFIFO(m) ? 'p'
                       : '?';
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    // Bit 0400 >> i belongs to position 1 + i: i = 0 is the owner's read bit at position 1, i = 8
    // the others' execute bit at position 9.
    if (m & (0400 >> i)) s[1 + i] = rwx[i];
  }
  // Shares the execute position, so it must run after the loop: 04755 turns the owner's 'x' into
  // 's', while 04644 has '-' there and gets 'S'.
  auto special = [&](int pos, bool bit, char with_x, char without_x) {
    if (bit) s[pos] = s[pos] == 'x' ? with_x : without_x;
  };
  special(3, m & S_ISUID, 's', 'S');
  special(6, m & S_ISGID, 's', 'S');
  special(9, m & S_ISVTX, 't', 'T');
  return s;
}

bool path_within(const std::string& inner, const std::string& outer) {
  // Needs its own case, because the root already ends in the slash that the test below expects
  // after `outer`.
  if (outer == "/") return true;
  // The slash keeps "/ab" from counting as inside "/a"; "/a/b" has it at index 2 and does.
  return inner == outer ||
         (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
          inner[outer.size()] == '/');
}

}  // namespace velkor
