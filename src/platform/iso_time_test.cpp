/*
 * Checks parse_iso_local with tables of accepted and rejected texts, then the ordering of its
 * results. Fields that a text leaves out are expected to be zero.
 */
#include "platform/iso_time.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(IsoTime, AcceptedForms) {
  struct Case {
    std::string text;
    LocalTime want;
  };
  std::vector<Case> cases = {
      {"2024-01-15", {2024, 1, 15, 0, 0, 0, 0}},
      {"20240115", {2024, 1, 15, 0, 0, 0, 0}},
      {"2024-01-15T10", {2024, 1, 15, 10, 0, 0, 0}},
      {"2024-01-15 10:30", {2024, 1, 15, 10, 30, 0, 0}},
      {"2024-01-15T10:30:59", {2024, 1, 15, 10, 30, 59, 0}},
      {"2024-01-15T10:30:59.5", {2024, 1, 15, 10, 30, 59, 500000}},
      {"2024-02-29T103059", {2024, 2, 29, 10, 30, 59, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_iso_local(c.text), c.want);
  }
}

TEST(IsoTime, RejectedForms) {
  // These include a day that a non-leap year lacks, a colon without digits and a fraction of ten
  // digits, one more than allowed.
  for (std::string bad : {"", "2024", "2024-1-15", "2023-02-29", "2024-01-15T25:00", "2024-01-15x",
                          "2024-01-15T10:30:", "yesterday", "2024-01-15T10:00:00.1234567891"}) {
    EXPECT_THROW(parse_iso_local(bad), IsoTimeError) << bad;
  }
  try {
    parse_iso_local("2024-01-15T10:00+02:00");
    FAIL();
  } catch (const IsoTimeError& e) {
    // Both kinds of rejection throw the same type, so only the message tells them apart.
    EXPECT_NE(std::string(e.what()).find("time-zone"), std::string::npos);
  }
  EXPECT_THROW(parse_iso_local("2024-01-15T10:00Z"), IsoTimeError);
}

TEST(IsoTime, OrderIsThatOfTheWallClock) {
  EXPECT_LT(parse_iso_local("2024-01-14T23:59:59.999999"), parse_iso_local("2024-01-15"));
  // A bare date means midnight, so the two are equal and neither is less.
  EXPECT_FALSE(parse_iso_local("2024-01-15") < parse_iso_local("2024-01-15T00:00"));
}

}  // namespace
}  // namespace velkor
