// libseccomp, reached through a table of function pointers that is filled from the library on
// first use (see lazy_lib.h for why a library is not linked): only confined children need it, to
// compile their system-call filters. When the library cannot be loaded, `available` is false and
// every entry fails as libseccomp reports failures (a null context, a negative errno).
// Thread-safe: the table is filled once and never changed or destroyed.
#pragma once

#include <seccomp.h>

namespace velkor {

struct SeccompLib {
  bool available = false;
  decltype(&::seccomp_init) init;
  decltype(&::seccomp_release) release;
  decltype(&::seccomp_rule_add_array) rule_add_array;
  decltype(&::seccomp_export_bpf) export_bpf;
};

const SeccompLib& seccomp_lib();

}  // namespace velkor
