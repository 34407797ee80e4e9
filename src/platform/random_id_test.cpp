#include "platform/random_id.h"

#include <gtest/gtest.h>

#include <set>

namespace velkor {
namespace {

TEST(RandomId, UuidsAreVersionFourAndDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = random_uuid();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23)
        EXPECT_EQ(id[k], '-') << id;
      else
        EXPECT_NE(std::string("0123456789abcdef").find(id[k]), std::string::npos) << id;
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_TRUE(is_uuid_text(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RandomId, UuidTextIsRecognisedExactly) {
  struct Case {
    const char* text;
    bool uuid;
  } cases[] = {
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca427", true},
      {"1B4E28BA-2FA1-41D2-883F-0016D3CCA427", false},  // only the lower-case form is written
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca42", false},
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca4277", false},
      {"1b4e28ba2fa1-41d2-883f-0016d3cca427-", false},
      {"../../../etc/passwd-and-then-some-xx", false},
      {"1b4e28ba-2fa1-41d2-883f-0016d3cca4/7", false},
      {"", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(is_uuid_text(tc.text), tc.uuid) << tc.text;
}

TEST(RandomId, UuidsFromADigestAreStableAndMarkedAsNotRandom) {
  const std::string hex = "00112233445566778899aabbccddeeff0123";
  const std::string id = uuid_from_hex(hex);
  EXPECT_EQ(id, "00112233-4455-8677-8899-aabbccddeeff");
  EXPECT_EQ(uuid_from_hex(hex), id);
  EXPECT_TRUE(is_uuid_text(id));
  EXPECT_NE(uuid_from_hex("f0112233445566778899aabbccddeeff"), id);
  EXPECT_THROW(uuid_from_hex("0011"), std::invalid_argument);
  EXPECT_THROW(uuid_from_hex("zz112233445566778899aabbccddeeff"), std::invalid_argument);
}

TEST(RandomId, FractionsStayInTheUnitInterval) {
  double low = 1, high = 0;
  for (int i = 0; i < 10000; ++i) {
    const double f = random_fraction();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
    low = std::min(low, f);
    high = std::max(high, f);
  }
  EXPECT_LT(low, 0.1);  // not stuck at one value
  EXPECT_GT(high, 0.9);
}

}  // namespace
}  // namespace velkor
