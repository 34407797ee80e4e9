// Message digests of files through OpenSSL's lookup by name ("md5", "sha1", "sha256", "sha512"
// and the other fixed-length digests it knows, in any letter case it accepts), and a fast
// non-cryptographic fingerprint for comparing contents.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velkor {

struct DigestError : std::runtime_error {
  using std::runtime_error::runtime_error;  // "unsupported hash type <name>"
};

// True when `algo` names a fixed-length digest.
bool digest_supported(const std::string& algo);

// The lower-case hexadecimal digest of the file at `path`, read in pieces of 65536 bytes (never
// held whole). Raises DigestError for an unknown algorithm, OsError when the file cannot be read,
// and FileReadError for anything but a regular file (a FIFO or a device might never end). Ctrl+C
// while reading raises Interrupted.
std::string hex_digest_file(const std::string& algo, const std::string& path);

// The lower-case hexadecimal digest of `data` held in memory. Raises DigestError for an unknown
// algorithm; never checks for Ctrl+C.
std::string hex_digest_bytes(const std::string& algo, std::string_view data);

// A 128-bit fingerprint of `data` (XXH3, 32 lower-case hexadecimal digits) at memory speed: for
// telling whether a content is still the one seen before, never against a forger. Needs no
// library to be loaded; any thread.
std::string fast_digest(std::string_view data);

}  // namespace velkor
