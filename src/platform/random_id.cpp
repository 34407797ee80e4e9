#include "platform/random_id.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <stdexcept>

#include "platform/fd.h"

namespace velkor {
namespace {

void fill_random(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == ENOSYS) break;
    throw std::runtime_error("no random bytes from the system");
  }
  if (got == n) return;
  Fd f(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  while (f.valid() && got < n) {
    ssize_t r = ::read(f.get(), out + got, n - got);
    if (r > 0)
      got += static_cast<std::size_t>(r);
    else if (!(r < 0 && errno == EINTR))
      break;
  }
  if (got < n) throw std::runtime_error("no random bytes from the system");
}

}  // namespace

std::string random_uuid() {
  unsigned char b[16];
  fill_random(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

double random_fraction() {
  static thread_local std::mt19937_64 rng = [] {
    std::uint64_t seed = 0;
    fill_random(reinterpret_cast<unsigned char*>(&seed), sizeof seed);
    return std::mt19937_64(seed);
  }();
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

}  // namespace velkor
