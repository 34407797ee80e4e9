#include "platform/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/errors.h"
#include "platform/interrupt.h"

namespace velkor {
namespace {

const EVP_MD* lookup(const std::string& algo) {
  const EVP_MD* md = EVP_get_digestbyname(algo.c_str());
  // Extendable-output functions (SHAKE) have no fixed length to print.
  if (md && (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF)) return nullptr;
  return md;
}

}  // namespace

bool digest_supported(const std::string& algo) { return lookup(algo) != nullptr; }

std::string hex_digest_file(const std::string& algo, const std::string& path) {
  const EVP_MD* md = lookup(algo);
  if (!md) throw DigestError("unsupported hash type " + algo);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw OsError(errno, path);
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw OsError(errno, path);
  if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("'" + path + "' is not a regular file");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    throw DigestError("unsupported hash type " + algo);
  }
  static thread_local char buf[65536];
  std::size_t rounds = 0;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, path);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n));
    if ((++rounds & 255) == 0) check_interrupt();
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &len);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned int i = 0; i < len; ++i) {
    s += hex[out[i] >> 4];
    s += hex[out[i] & 15];
  }
  return s;
}

}  // namespace velkor
