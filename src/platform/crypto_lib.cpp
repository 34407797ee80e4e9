#include "platform/crypto_lib.h"

#include <type_traits>

#include "platform/lazy_lib.h"

namespace velkor {
namespace {

// The fallbacks of a table whose library is missing, then whatever the library provides.
CryptoLib load() {
  CryptoLib t;
  t.get_digestbyname = [](const char*) -> const EVP_MD* { return nullptr; };
  t.md_get_flags = [](const EVP_MD*) -> unsigned long { return 0; };
  t.md_ctx_new = []() -> EVP_MD_CTX* { return nullptr; };
  t.md_ctx_free = [](EVP_MD_CTX*) {};
  t.digest_init_ex = [](EVP_MD_CTX*, const EVP_MD*, ENGINE*) { return 0; };
  t.digest_update = [](EVP_MD_CTX*, const void*, size_t) { return 0; };
  t.digest_final_ex = [](EVP_MD_CTX*, unsigned char*, unsigned int*) { return 0; };
  t.thread_stop = []() {};

  void* lib = open_library("libcrypto.so.3");
  bind_symbol(lib, "EVP_get_digestbyname", t.get_digestbyname);
  bind_symbol(lib, "EVP_MD_get_flags", t.md_get_flags);
  bind_symbol(lib, "EVP_MD_CTX_new", t.md_ctx_new);
  bind_symbol(lib, "EVP_MD_CTX_free", t.md_ctx_free);
  bind_symbol(lib, "EVP_DigestInit_ex", t.digest_init_ex);
  bind_symbol(lib, "EVP_DigestUpdate", t.digest_update);
  bind_symbol(lib, "EVP_DigestFinal_ex", t.digest_final_ex);
  bind_symbol(lib, "OPENSSL_thread_stop", t.thread_stop);
  return t;
}

}  // namespace

// Function pointers only: nothing is torn down at exit, when another thread may still be
// calling through the table.
static_assert(std::is_trivially_destructible_v<CryptoLib>);

const CryptoLib& crypto_lib() {
  static const CryptoLib lib = load();
  return lib;
}

}  // namespace velkor
