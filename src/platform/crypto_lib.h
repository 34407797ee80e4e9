// libcrypto, reached through a table of function pointers that is filled from the library on
// first use (see lazy_lib.h for why the library is not linked). When libcrypto cannot be loaded
// no digest name is found, a context cannot be made, and thread_stop does nothing.
// Thread-safe: the table is filled once and never changed or destroyed.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace velkor {

struct CryptoLib {
  decltype(&::EVP_get_digestbyname) get_digestbyname;
  decltype(&::EVP_MD_get_flags) md_get_flags;
  decltype(&::EVP_MD_CTX_new) md_ctx_new;
  decltype(&::EVP_MD_CTX_free) md_ctx_free;
  decltype(&::EVP_DigestInit_ex) digest_init_ex;
  decltype(&::EVP_DigestUpdate) digest_update;
  decltype(&::EVP_DigestFinal_ex) digest_final_ex;
  // Frees the calling thread's library state now rather than at thread exit.
  decltype(&::OPENSSL_thread_stop) thread_stop;
};

const CryptoLib& crypto_lib();

}  // namespace velkor
