#include "platform/http_date.h"

#include <gtest/gtest.h>

#include <optional>

namespace velkor {
namespace {

TEST(HttpDate, ReadsTheThreeFormsAsTheSameInstant) {
  const std::int64_t want = 784111777;  // 1994-11-06 08:49:37 UTC
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994", "  Sun, 06 Nov 1994 08:49:37 GMT  "}) {
    EXPECT_EQ(parse_http_date(text), want) << text;
  }
  EXPECT_EQ(parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
  EXPECT_EQ(parse_http_date("Tue, 29 Feb 2000 23:59:59 GMT"), 951868799);
  EXPECT_EQ(parse_http_date("Wed, 01-Jan-25 00:00:00 GMT"), 1735689600);  // two digits: 2025
  EXPECT_EQ(parse_http_date("Fri, 31 Dec 9999 23:59:59 GMT"), 253402300799);
}

TEST(HttpDate, RejectsWhatIsNoDate) {
  for (const char* text : {"", "3", "-1", "soon", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994",
                           "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
                           "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 31 Apr 1994 08:49:37 GMT",
                           "Mon, 29 Feb 2100 00:00:00 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
                           "Sun, 06 Nov 1994 08:61:00 GMT", "Sun, 06 Nov 1994 08:49:37 GMT x",
                           "Sun, 00 Nov 1994 08:49:37 GMT", "Sun Nov  6 08:49:37 94",
                           "Sun, 06 Nov 19945 08:49:37 GMT"}) {
    EXPECT_EQ(parse_http_date(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace velkor
