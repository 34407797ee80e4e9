#include "platform/digest.h"

#include <cstdio>
#include <memory>

// Compiled into this unit: nothing to link or load.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "platform/crypto_lib.h"
#include "platform/files.h"

namespace velkor {
namespace {

const EVP_MD* lookup(const std::string& algo) {
  const CryptoLib& crypto = crypto_lib();
  const EVP_MD* md = crypto.get_digestbyname(algo.c_str());
  // Extendable-output functions (SHAKE) have no fixed length to print.
  if (md && (crypto.md_get_flags(md) & EVP_MD_FLAG_XOF)) return nullptr;
  return md;
}

using DigestCtx = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

DigestCtx start_digest(const std::string& algo) {
  const EVP_MD* md = lookup(algo);
  if (!md) throw DigestError("unsupported hash type " + algo);
  const CryptoLib& crypto = crypto_lib();
  DigestCtx ctx(crypto.md_ctx_new(), crypto.md_ctx_free);
  if (!ctx || crypto.digest_init_ex(ctx.get(), md, nullptr) != 1) {
    throw DigestError("unsupported hash type " + algo);
  }
  return ctx;
}

std::string finish_digest(EVP_MD_CTX* ctx) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  crypto_lib().digest_final_ex(ctx, out, &len);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned int i = 0; i < len; ++i) {
    s += hex[out[i] >> 4];
    s += hex[out[i] & 15];
  }
  return s;
}

}  // namespace

bool digest_supported(const std::string& algo) { return lookup(algo) != nullptr; }

std::string hex_digest_file(const std::string& algo, const std::string& path) {
  DigestCtx ctx = start_digest(algo);
  const CryptoLib& crypto = crypto_lib();
  read_file_pieces(path, {.regular_only = true}, [&](std::string_view piece) {
    crypto.digest_update(ctx.get(), piece.data(), piece.size());
    return true;
  });
  return finish_digest(ctx.get());
}

std::string hex_digest_bytes(const std::string& algo, std::string_view data) {
  DigestCtx ctx = start_digest(algo);
  crypto_lib().digest_update(ctx.get(), data.data(), data.size());
  return finish_digest(ctx.get());
}

std::string fast_digest(std::string_view data) {
  const XXH128_hash_t h = XXH3_128bits(data.data(), data.size());
  char hex[33];
  std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                static_cast<unsigned long long>(h.low64));
  return hex;
}

}  // namespace velkor
