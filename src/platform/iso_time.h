// ISO 8601 dates and date-times read as local wall-clock times, and file times in the same form,
// so the two compare as the clock on the wall shows them.
//
// Accepted: "YYYY-MM-DD" or "YYYYMMDD" (midnight), optionally followed by "T" or a blank and a
// time "HH", "HH:MM", "HH:MM:SS" or "HH:MM:SS.ffffff" (or the same without colons). A time-zone
// designator ("Z", "+02:00", "-0500") raises IsoTimeError, since such a time cannot be compared
// with local times; so does anything else that is not such a text or names no real date.
#pragma once

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

namespace velkor {

struct IsoTimeError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, micro = 0;
  auto key() const { return std::tie(year, month, day, hour, minute, second, micro); }
  bool operator<(const LocalTime& o) const { return key() < o.key(); }
  bool operator==(const LocalTime& o) const { return key() == o.key(); }
};

LocalTime parse_iso_local(std::string_view text);

// A file time in the local time zone.
LocalTime local_time_of(const timespec& ts);

// `t` in the local time zone, formatted with strftime's `format` ("%Y-%m-%d %H:%M").
std::string format_local_time(std::chrono::system_clock::time_point t, const char* format);

}  // namespace velkor
