#include "platform/lazy_lib.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace velkor {

void* lazy_symbol(const char* soname, const char* symbol) {
  // Never destroyed: the libraries' own clean-up at exit may still call through the forwarders.
  static std::mutex* mu = new std::mutex;
  static auto* handles = new std::map<std::string, void*>;
  void* handle;
  {
    std::lock_guard lock(*mu);
    auto it = handles->find(soname);
    if (it == handles->end())
      // Lazy binding, as for a linked library: binding every symbol of libcurl and its
      // dependencies at once would cost more than all the rest of a one-shot run.
      it = handles->emplace(soname, dlopen(soname, RTLD_LAZY | RTLD_LOCAL)).first;
    handle = it->second;
  }
  return handle ? dlsym(handle, symbol) : nullptr;
}

}  // namespace velkor
