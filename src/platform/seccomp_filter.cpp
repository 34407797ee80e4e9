#include "platform/seccomp_filter.h"

#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "platform/errors.h"
#include "platform/seccomp_lib.h"

namespace velkor {
namespace {

constexpr std::uint64_t kSocketTypeMask = 0xf;  // the type without SOCK_NONBLOCK and SOCK_CLOEXEC
constexpr std::uint64_t kIoctlRequestMask = 0xffffffff;  // the kernel reads the request as 32 bits

class Filter {
 public:
  Filter() : lib_(seccomp_lib()) {
    if (!lib_.available)
      throw SeccompUnavailable("libseccomp.so.2 cannot be loaded (Debian package libseccomp2)");
    ctx_ = lib_.init(SCMP_ACT_ALLOW);
    if (!ctx_) throw SeccompUnavailable("libseccomp could not make a filter");
  }
  ~Filter() { lib_.release(ctx_); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  void refuse(int err, int syscall, std::initializer_list<scmp_arg_cmp> args) {
    std::vector<scmp_arg_cmp> a(args);
    int rc = lib_.rule_add_array(ctx_, SCMP_ACT_ERRNO(err), syscall,
                                 static_cast<unsigned>(a.size()), a.data());
    if (rc < 0)
      throw SeccompUnavailable("libseccomp refused a rule: " + std::string(std::strerror(-rc)));
  }

  std::vector<sock_filter> code() {
    Fd mem(::memfd_create("velkor-seccomp", MFD_CLOEXEC));
    if (!mem.valid()) throw OsError(errno, "memfd_create");
    int rc = lib_.export_bpf(ctx_, mem.get());
    if (rc < 0)
      throw SeccompUnavailable("libseccomp could not export a filter: " +
                               std::string(std::strerror(-rc)));
    off_t size = ::lseek(mem.get(), 0, SEEK_END);
    if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0)
      throw SeccompUnavailable("libseccomp exported a filter of an unexpected size");
    std::vector<sock_filter> out(static_cast<std::size_t>(size) / sizeof(sock_filter));
    if (::pread(mem.get(), out.data(), static_cast<std::size_t>(size), 0) != size)
      throw OsError(errno, "memfd");
    return out;
  }

 private:
  const SeccompLib& lib_;
  scmp_filter_ctx ctx_ = nullptr;
};

scmp_arg_cmp arg_eq(unsigned arg, std::uint64_t value) { return {arg, SCMP_CMP_EQ, value, 0}; }
scmp_arg_cmp arg_masked_eq(unsigned arg, std::uint64_t mask, std::uint64_t value) {
  return {arg, SCMP_CMP_MASKED_EQ, mask, value};
}

void refuse_inet_sockets(Filter& f, bool except_tcp) {
  for (std::uint64_t domain : {AF_INET, AF_INET6}) {
    if (!except_tcp) {
      f.refuse(EACCES, SCMP_SYS(socket), {arg_eq(0, domain)});
      continue;
    }
    // Every type but SOCK_STREAM, and stream sockets of protocols past TCP (SCTP, MPTCP), which
    // Landlock's TCP rights do not cover.
    for (std::uint64_t type = 0; type <= kSocketTypeMask; ++type) {
      if (type == SOCK_STREAM) continue;
      f.refuse(EACCES, SCMP_SYS(socket),
               {arg_eq(0, domain), arg_masked_eq(1, kSocketTypeMask, type)});
    }
    f.refuse(EACCES, SCMP_SYS(socket), {arg_eq(0, domain), {2, SCMP_CMP_GT, IPPROTO_TCP, 0}});
  }
  f.refuse(EPERM, SCMP_SYS(io_uring_setup), {});
}

}  // namespace

SeccompProgram SeccompProgram::compile(const SeccompRules& rules) {
  Filter f;
  if (rules.refuse_inet) refuse_inet_sockets(f, rules.inet_except_tcp);
  if (rules.refuse_terminal_injection) {
    for (std::uint64_t request : {TIOCSTI, TIOCLINUX})
      f.refuse(EPERM, SCMP_SYS(ioctl), {arg_masked_eq(1, kIoctlRequestMask, request)});
  }
  SeccompProgram p;
  p.code_ = f.code();
  return p;
}

int SeccompProgram::load() const noexcept {
  sock_fprog prog{static_cast<unsigned short>(code_.size()),
                  const_cast<sock_filter*>(code_.data())};
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0) return errno;
  return 0;
}

Fd SeccompProgram::to_memfd() const {
  Fd mem(::memfd_create("velkor-seccomp", MFD_CLOEXEC));
  if (!mem.valid()) throw OsError(errno, "memfd_create");
  std::size_t bytes = code_.size() * sizeof(sock_filter);
  if (::pwrite(mem.get(), code_.data(), bytes, 0) != static_cast<ssize_t>(bytes))
    throw OsError(errno, "memfd");
  return mem;
}

const SeccompProgram& seccomp_program(const SeccompRules& rules) {
  // A deque: the references handed out stay valid as programs are added.
  static std::deque<std::pair<SeccompRules, SeccompProgram>> compiled;
  for (const auto& [r, program] : compiled)
    if (r == rules) return program;
  compiled.emplace_back(rules, SeccompProgram::compile(rules));
  return compiled.back().second;
}

}  // namespace velkor
