// Forwarders for the libcrypto functions the program uses; see lazy_lib.h. Without libcrypto a
// digest name is simply not found.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/lazy_lib.h"

namespace {

template <class Fn>
Fn crypto_fn(const char* name) {
  return reinterpret_cast<Fn>(velkor::lazy_symbol("libcrypto.so.3", name));
}

#define VELKOR_CRYPTO_FN(name) static const auto real = crypto_fn<decltype(&::name)>(#name)

}  // namespace

extern "C" {

const EVP_MD* EVP_get_digestbyname(const char* name) {
  VELKOR_CRYPTO_FN(EVP_get_digestbyname);
  return real ? real(name) : nullptr;
}

unsigned long EVP_MD_get_flags(const EVP_MD* md) {
  VELKOR_CRYPTO_FN(EVP_MD_get_flags);
  return real ? real(md) : 0;
}

EVP_MD_CTX* EVP_MD_CTX_new(void) {
  VELKOR_CRYPTO_FN(EVP_MD_CTX_new);
  return real ? real() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
  VELKOR_CRYPTO_FN(EVP_MD_CTX_free);
  if (real) real(ctx);
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  VELKOR_CRYPTO_FN(EVP_DigestInit_ex);
  return real ? real(ctx, type, impl) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
  VELKOR_CRYPTO_FN(EVP_DigestUpdate);
  return real ? real(ctx, data, count) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size) {
  VELKOR_CRYPTO_FN(EVP_DigestFinal_ex);
  return real ? real(ctx, md, size) : 0;
}

void OPENSSL_thread_stop(void) {
  VELKOR_CRYPTO_FN(OPENSSL_thread_stop);
  if (real) real();
}

}  // extern "C"
