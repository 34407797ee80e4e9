/*
 * Reads a date text in one left-to-right walk with the index i, and turns system times into local
 * fields through localtime_r. A text that does not fit ends in bad, except that a time-zone
 * designator gets a message of its own once the fields before it have passed their range checks.
 */
#include "platform/iso_time.h"

#include <cctype>
#include <string>

namespace velkor {
namespace {

[[noreturn]] void bad(std::string_view text) {
  throw IsoTimeError("Invalid isoformat string: '" + std::string(text) + "'");
}

// Reads exactly n digits at pos. On failure, which includes running past the end, out keeps its
// value, so callers need no length check first.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table.
int days_in(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : d[m - 1];
}

}  // namespace

LocalTime parse_iso_local(std::string_view text) {
  LocalTime t;
  std::size_t i = 0;
  if (!digits(text, 0, 4, t.year)) bad(text);
  i = 4;
  // The character after the year settles the form: "2024-0115" is refused because a first dash
  // demands the second.
  bool extended = i < text.size() && text[i] == '-';
  if (extended) ++i;
  if (!digits(text, i, 2, t.month)) bad(text);
  i += 2;
  if (extended) {
    if (i >= text.size() || text[i] != '-') bad(text);
    ++i;
  }
  if (!digits(text, i, 2, t.day)) bad(text);
  i += 2;
  // The month is checked before days_in is called; month 13 would index past its table.
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in(t.year, t.month)) {
    bad(text);
  }
  if (i == text.size()) return t;
  if (text[i] != 'T' && text[i] != ' ') bad(text);
  ++i;
  if (!digits(text, i, 2, t.hour)) bad(text);
  i += 2;
  bool colons = i < text.size() && text[i] == ':';
  // Returns false, leaving out at its default, at the end of the text or where a fraction or zone
  // starts. Anything else must be a full field: in "10:30:" the last colon has no digits after it
  // and is refused.
  auto field = [&](int& out) {
    if (i >= text.size() || text[i] == '.' || text[i] == ',' || text[i] == 'Z' || text[i] == '+' ||
        text[i] == '-') {
      return false;
    }
    if (colons) {
      if (text[i] != ':') bad(text);
      ++i;
    }
    if (!digits(text, i, 2, out)) bad(text);
    i += 2;
    return true;
  };
  // A fraction is accepted only after seconds; in "10:30.5" the dot stays unread and reaches the
  // final bad.
  if (field(t.minute) && field(t.second) && i < text.size() && (text[i] == '.' || text[i] == ',')) {
    ++i;
    std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t n = i - start;
    if (n == 0 || n > 9) bad(text);
    std::string frac(text.substr(start, n));
    // Pads or cuts to microseconds: "5" becomes "500000", and "123456789" becomes "123456" without
    // rounding.
    frac.resize(6, '0');
    t.micro = std::stoi(frac.substr(0, 6));
  }
  if (t.hour > 23 || t.minute > 59 || t.second > 59) bad(text);
  if (i == text.size()) return t;
  if (text[i] == 'Z' || text[i] == '+' || text[i] == '-') {
    throw IsoTimeError("can't compare a time with a time-zone offset to local file times: '" +
                       std::string(text) + "'");
  }
  bad(text);
}

std::string format_local_time(std::chrono::system_clock::time_point t, const char* format) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[256];
  // strftime returns 0 when the result does not fit the buffer, which gives an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

LocalTime local_time_of(const timespec& ts) {
  std::tm tm{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  // Cuts to whole microseconds, as the parser does with longer fractions.
  t.micro = static_cast<int>(ts.tv_nsec / 1000);
  return t;
}

}  // namespace velkor
