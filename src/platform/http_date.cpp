#include "platform/http_date.h"

#include <array>
#include <cctype>

namespace velkor {
namespace {

// Reads the text left to right; every step fails softly and the caller checks `ok` once.
struct Reader {
  std::string_view s;
  bool ok = true;

  void blanks() {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  }
  void expect(char c) {
    if (s.empty() || s.front() != c) ok = false;
    if (ok) s.remove_prefix(1);
  }
  // One to `max` digits, at least `min`.
  int number(std::size_t min, std::size_t max) {
    std::size_t n = 0;
    int v = 0;
    while (n < s.size() && n < max && std::isdigit(static_cast<unsigned char>(s[n])))
      v = v * 10 + (s[n++] - '0');
    if (n < min) ok = false;
    s.remove_prefix(n);
    return v;
  }
  // A three-letter month name, case as written in the standard forms.
  int month() {
    static constexpr std::array<std::string_view, 12> names = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (s.starts_with(names[i])) {
        s.remove_prefix(3);
        return static_cast<int>(i) + 1;
      }
    }
    ok = false;
    return 0;
  }
  void word() {
    while (!s.empty() && std::isalpha(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  }
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

void read_time(Reader& r, Fields& f) {
  f.hour = r.number(2, 2);
  r.expect(':');
  f.minute = r.number(2, 2);
  r.expect(':');
  f.second = r.number(2, 2);
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  Reader r{text};
  r.blanks();
  r.word();  // the weekday
  Fields f;
  if (!r.s.empty() && r.s.front() == ',') {
    r.expect(',');
    r.blanks();
    f.day = r.number(2, 2);
    if (!r.s.empty() && r.s.front() == '-') {  // Sunday, 06-Nov-94 08:49:37 GMT
      r.expect('-');
      f.month = r.month();
      r.expect('-');
      const int yy = r.number(2, 2);
      f.year = yy < 70 ? 2000 + yy : 1900 + yy;
    } else {  // Sun, 06 Nov 1994 08:49:37 GMT
      r.expect(' ');
      f.month = r.month();
      r.expect(' ');
      f.year = r.number(4, 4);
    }
    r.expect(' ');
    read_time(r, f);
    r.expect(' ');
    if (!r.s.starts_with("GMT")) r.ok = false;
    if (r.ok) r.s.remove_prefix(3);
  } else {  // Sun Nov  6 08:49:37 1994
    r.expect(' ');
    f.month = r.month();
    r.expect(' ');
    r.blanks();
    f.day = r.number(1, 2);
    r.expect(' ');
    read_time(r, f);
    r.expect(' ');
    f.year = r.number(4, 4);
  }
  r.blanks();
  if (!r.ok || !r.s.empty()) return std::nullopt;
  if (f.month < 1 || f.day < 1 || f.day > days_in_month(f.year, f.month) || f.hour > 23 ||
      f.minute > 59 || f.second > 60)
    return std::nullopt;
  return days_from_civil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

}  // namespace velkor
