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
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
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
