#include "platform/lazy_lib.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace velkor {

void* lazy_symbol(const char* soname, const char* symbol) {
  static std::mutex mu;
  static std::map<std::string, void*> handles;
  void* handle;
  {
    std::lock_guard lock(mu);
    auto it = handles.find(soname);
    if (it == handles.end()) it = handles.emplace(soname, dlopen(soname, RTLD_NOW | RTLD_LOCAL)).first;
    handle = it->second;
  }
  return handle ? dlsym(handle, symbol) : nullptr;
}

}  // namespace velkor
