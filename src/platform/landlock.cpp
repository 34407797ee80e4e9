#include "platform/landlock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/errors.h"
#include "platform/paths.h"

namespace velkor {
namespace {

// The kernel's interface, written out here: the system headers may know only the first ABIs.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;  // ABI 4
  std::uint64_t scoped;              // ABI 6
};

struct __attribute__((packed)) PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

constexpr unsigned kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kRemoveDir = 1ULL << 4;
constexpr std::uint64_t kRemoveFile = 1ULL << 5;
constexpr std::uint64_t kMakeChar = 1ULL << 6;
constexpr std::uint64_t kMakeDir = 1ULL << 7;
constexpr std::uint64_t kMakeReg = 1ULL << 8;
constexpr std::uint64_t kMakeSock = 1ULL << 9;
constexpr std::uint64_t kMakeFifo = 1ULL << 10;
constexpr std::uint64_t kMakeBlock = 1ULL << 11;
constexpr std::uint64_t kMakeSym = 1ULL << 12;
constexpr std::uint64_t kRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;  // ABI 3

constexpr std::uint64_t kNetBindTcp = 1ULL << 0;     // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;  // ABI 4

constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;              // ABI 6

#ifndef SYS_landlock_create_ruleset
constexpr long SYS_landlock_create_ruleset = 444;
constexpr long SYS_landlock_add_rule = 445;
constexpr long SYS_landlock_restrict_self = 446;
#endif

// The changes handled at `abi`: everything but reading and executing.
std::uint64_t handled_fs(int abi) {
  std::uint64_t rights = kWriteFile | kRemoveDir | kRemoveFile | kMakeChar | kMakeDir | kMakeReg |
                         kMakeSock | kMakeFifo | kMakeBlock | kMakeSym;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  return rights;
}

// The rights that a rule on a file (rather than a directory) may carry.
std::uint64_t file_rights(std::uint64_t handled) { return handled & (kWriteFile | kTruncate); }

class RuleAdder {
 public:
  RuleAdder(int ruleset, std::uint64_t handled) : ruleset_(ruleset), handled_(handled) {}

  // Grants everything below the directory or file open at `fd`.
  void grant_whole(int fd, bool is_dir, const std::string& path) {
    add(fd, is_dir ? handled_ : file_rights(handled_), path);
  }
  void grant_file_writes(int fd, const std::string& path) { add(fd, file_rights(handled_), path); }

 private:
  void add(int fd, std::uint64_t rights, const std::string& path) {
    PathBeneathAttr attr{rights, fd};
    if (::syscall(SYS_landlock_add_rule, ruleset_, kRulePathBeneath, &attr, 0) != 0)
      throw OsError(errno, path);
  }

  int ruleset_;
  std::uint64_t handled_;
};

bool is_inside(const std::string& path, const std::string& dir) {
  if (dir == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

// Opens `name` in `dir_fd` (or the absolute `name` when `dir_fd` is AT_FDCWD) without following a
// final link; an invalid Fd when it is not there.
Fd open_path(int dir_fd, const std::string& name, bool follow, struct stat& st) {
  int flags = O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  Fd fd(::openat(dir_fd, name.c_str(), flags));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return Fd();
    throw OsError(errno, name);
  }
  if (::fstat(fd.get(), &st) != 0) throw OsError(errno, name);
  return fd;
}

// Grants `path` (open at `fd`), leaving the `kept` paths inside it unchanged.
void grant_tree(RuleAdder& rules, const std::string& path, int fd, const struct stat& st,
                const std::vector<std::string>& kept) {
  if (std::find(kept.begin(), kept.end(), path) != kept.end()) return;
  bool holds_kept = std::any_of(kept.begin(), kept.end(),
                                [&](const std::string& k) { return is_inside(k, path); });
  if (!holds_kept || !S_ISDIR(st.st_mode)) {
    rules.grant_whole(fd, S_ISDIR(st.st_mode), path);
    return;
  }
  int dir_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) throw OsError(errno, path);
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    throw OsError(errno, path);
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat entry_st {};
    Fd entry = open_path(::dirfd(dir), name, false, entry_st);
    if (!entry.valid()) continue;
    bool grantable = S_ISDIR(entry_st.st_mode) || S_ISFIFO(entry_st.st_mode) ||
                     (S_ISREG(entry_st.st_mode) && entry_st.st_nlink == 1);
    if (grantable) grant_tree(rules, path_join(path, name), entry.get(), entry_st, kept);
  }
}

}  // namespace

int landlock_abi() {
  static const int abi = [] {
    long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    return v > 0 ? static_cast<int>(v) : 0;
  }();
  return abi;
}

LandlockRuleset LandlockRuleset::build(const LandlockPolicy& policy, int abi) {
  RulesetAttr attr{handled_fs(abi), 0, 0};
  if (abi >= 4 && policy.deny_tcp) attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
  if (abi >= 6) {
    if (policy.scope_signals) attr.scoped |= kScopeSignal;
    if (policy.scope_abstract_sockets) attr.scoped |= kScopeAbstractUnixSocket;
  }
  // The structure grew with the ABIs; an older kernel refuses members it does not know.
  std::size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? 2 * sizeof(std::uint64_t) : 8;
  LandlockRuleset ruleset;
  ruleset.fd_.reset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
  if (!ruleset.fd_.valid()) throw OsError(errno, "landlock_create_ruleset");
  RuleAdder rules(ruleset.fd_.get(), attr.handled_access_fs);
  for (const auto& path : policy.writable) {
    struct stat st {};
    Fd fd = open_path(AT_FDCWD, path, true, st);
    if (fd.valid()) grant_tree(rules, path, fd.get(), st, policy.kept_read_only);
  }
  for (const auto& path : policy.writable_files) {
    struct stat st {};
    Fd fd = open_path(AT_FDCWD, path, true, st);
    if (fd.valid()) rules.grant_file_writes(fd.get(), path);
  }
  return ruleset;
}

int LandlockRuleset::restrict_self() const noexcept {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::syscall(SYS_landlock_restrict_self, fd_.get(), 0) != 0) return errno;
  return 0;
}

}  // namespace velkor
