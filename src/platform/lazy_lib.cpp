#include "platform/lazy_lib.h"

#include <dlfcn.h>

namespace velkor {

void* open_library(const char* soname) {
  // Lazy binding, as for a linked library: binding every symbol of libcurl and its dependencies
  // at once would cost more than all the rest of a one-shot run. dlopen is thread-safe, and a
  // second open of the same library returns the same handle.
  return dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
}

void* library_symbol(void* library, const char* symbol) { return dlsym(library, symbol); }

}  // namespace velkor
