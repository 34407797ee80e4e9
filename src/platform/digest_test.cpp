#include "platform/digest.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(Digest, TextDigestsMatchTheKnownVectors) {
  struct Case {
    const char* algo;
    std::string data;
    const char* hex;
  } cases[] = {
      {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"SHA256", std::string("a\0b", 3),
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
      {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& tc : cases) EXPECT_EQ(hex_digest_bytes(tc.algo, tc.data), tc.hex) << tc.algo;
  EXPECT_THROW(hex_digest_bytes("no-such-digest", "abc"), DigestError);
}

}  // namespace
}  // namespace velkor
