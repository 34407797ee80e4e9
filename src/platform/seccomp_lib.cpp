#include "platform/seccomp_lib.h"

#include <cerrno>
#include <type_traits>

#include "platform/lazy_lib.h"

namespace velkor {
namespace {

SeccompLib load() {
  SeccompLib t;
  t.init = [](uint32_t) -> scmp_filter_ctx { return nullptr; };
  t.release = [](scmp_filter_ctx) {};
  t.rule_add_array = [](scmp_filter_ctx, uint32_t, int, unsigned int, const scmp_arg_cmp*) {
    return -ENOSYS;
  };
  t.export_bpf = [](scmp_filter_ctx, int) { return -ENOSYS; };

  void* lib = open_library("libseccomp.so.2");
  t.available = lib && library_symbol(lib, "seccomp_init") &&
                library_symbol(lib, "seccomp_rule_add_array") &&
                library_symbol(lib, "seccomp_export_bpf");
  if (!t.available) return t;
  bind_symbol(lib, "seccomp_init", t.init);
  bind_symbol(lib, "seccomp_release", t.release);
  bind_symbol(lib, "seccomp_rule_add_array", t.rule_add_array);
  bind_symbol(lib, "seccomp_export_bpf", t.export_bpf);
  return t;
}

}  // namespace

static_assert(std::is_trivially_destructible_v<SeccompLib>);

const SeccompLib& seccomp_lib() {
  static const SeccompLib lib = load();
  return lib;
}

}  // namespace velkor
