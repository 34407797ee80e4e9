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

std::string uuid_text(unsigned char (&b)[16], int version) {
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | (version << 4));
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

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

std::string random_uuid() {
  unsigned char b[16];
  fill_random(b, sizeof b);
  return uuid_text(b, 4);
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : hex_value(text[i]) < 0) return false;
  }
  return true;
}

std::string uuid_from_hex(std::string_view hex) {
  unsigned char b[16];
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hex.size() > 2 * i + 1 ? hex_value(hex[2 * i]) : -1;
    const int lo = hex.size() > 2 * i + 1 ? hex_value(hex[2 * i + 1]) : -1;
    if (hi < 0 || lo < 0) throw std::invalid_argument("not 32 hexadecimal digits");
    b[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return uuid_text(b, 8);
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
