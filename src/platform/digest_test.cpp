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

// The fast fingerprint tells contents apart by every byte and by length, and only by them.
TEST(Digest, FastDigestTellsEveryByteAndTheLengthApart) {
  const std::string base(100000, 'a');
  const std::string d = fast_digest(base);
  EXPECT_EQ(d.size(), 32u);
  EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(fast_digest(std::string(100000, 'a')), d);
  for (std::size_t at : {0ul, 1ul, 4096ul, 99999ul}) {
    std::string one = base;
    one[at] = 'b';
    EXPECT_NE(fast_digest(one), d) << at;
  }
  EXPECT_NE(fast_digest(base.substr(1)), d);
  EXPECT_NE(fast_digest(""), fast_digest(std::string(1, '\0')));
}

}  // namespace
}  // namespace velkor
