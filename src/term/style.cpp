#include "term/style.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/terminal.h"
#include "platform/text.h"

namespace velkor {
namespace {

// A local static is created on first use, so it is ready even for output during static
// initialisation. There is no lock: change the sink while no other thread is writing.
OutputSink& sink() {
  static OutputSink s;
  return s;
}

int& first_write_error() {
  static int err = 0;
  return err;
}

void note_write_error() {
  if (first_write_error() == 0) first_write_error() = errno ? errno : EIO;
}

}  // namespace

void out_write(std::string_view s) {
  if (sink()) {
    sink()(s);
    return;
  }
  errno = 0;
  if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size()) note_write_error();
}

void out_flush() {
  if (sink()) return;
  errno = 0;
  if (std::fflush(stdout) != 0) note_write_error();
}

int stdout_write_error() { return first_write_error(); }

OutputSink set_output_sink(OutputSink s) {
  // The old sink goes back to the caller, so captures can be nested if they are undone in reverse
  // order.
  OutputSink prev = std::move(sink());
  sink() = std::move(s);
  return prev;
}

CaptureOutput::CaptureOutput() {
  previous_ = set_output_sink([this](std::string_view s) { text_.append(s); });
}

CaptureOutput::~CaptureOutput() { set_output_sink(std::move(previous_)); }

OutputStyle choose_output_style(const char* no_color, const char* force_color, bool terminal) {
  if (force_color && *force_color)
    return terminal ? OutputStyle::terminal : OutputStyle::colours_only;
  if ((no_color && *no_color) || !terminal) return OutputStyle::plain;
  return OutputStyle::terminal;
}

int COLS() {
  if (const char* env = std::getenv("COLUMNS")) {
    // strtol must use up the whole value: an empty string, "80x" and "0" all fall through to the
    // terminal's own width.
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    // Widths are allocated as rules and padding: a huge value must not ask for gigabytes.
    if (end != env && *end == '\0' && v > 0) return static_cast<int>(std::min(v, 1000L));
  }
  int w = terminal_width(1);
  return w > 0 ? w : 100;
}

// i must be a valid index. For ESC [ 1 ; 3 1 m at i = 0, j stops on the m at 6 and the result is
// 7. An incomplete sequence gives 0, so strip_ansi keeps its bytes.
std::size_t ansi_escape_len(std::string_view s, std::size_t i) {
  if (s[i] != '\x1b' || i + 1 >= s.size() || s[i + 1] != '[') return 0;
  std::size_t j = i + 2;
  while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?')) ++j;
  if (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z')))
    return j + 1 - i;
  return 0;
}

std::string strip_ansi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::size_t n = ansi_escape_len(s, i)) {
      i += n;
      continue;
    }
    out += s[i++];
  }
  return out;
}

std::size_t vlen(std::string_view s) { return cp_len(strip_ansi(s)); }

std::string pad_to(std::string_view s, std::size_t w, std::string_view ch) {
  std::size_t len = vlen(s);
  std::string out(s);
  if (len < w) out += repeat(ch, w - len);
  return out;
}

std::string center_ansi(std::string_view s, std::size_t w) {
  std::size_t len = vlen(s);
  std::size_t pad = len < w ? w - len : 0;
  // An odd blank goes to the right: 5 to spare become 2 and 3. Text wider than w is returned
  // uncut.
  return std::string(pad / 2, ' ') + std::string(s) + std::string(pad - pad / 2, ' ');
}

std::string gradient(std::string_view text, int width) {
  std::string t(text);
  if (t.empty()) t = repeat("─", static_cast<std::size_t>(width ? width : COLS()));
  if (!styled()) return t;
  static const std::string* palette[] = {&bMAG, &bBLU, &bCYN, &bBLU, &bMAG};
  auto cps = to_code_points(t);
  std::size_t n = cps.size();
  std::size_t seg = std::max<std::size_t>(1, n / 5);
  std::string out;
  out.reserve(t.size() + n * 6);
  for (std::size_t i = 0; i < n; ++i) {
    out += *palette[std::min<std::size_t>(i / seg, 4)];
    append_utf8(out, cps[i]);
  }
  return out + R;
}

std::string prog_bar(double ratio, int width, const std::string& on, const std::string& off) {
  double raw = ratio * width;
  // Converting NaN or infinity to long is undefined, so both count as 0. Truncation keeps 0.99 of
  // 10 at 9 blocks: the bar fills up at a ratio of 1.
  long f = std::isfinite(raw) ? static_cast<long>(std::trunc(raw)) : 0;
  long filled = std::max(0L, f);
  long empty = std::max(0L, static_cast<long>(width) - f);
  return c(on, repeat("█", static_cast<std::size_t>(filled))) +
         c(off, repeat("░", static_cast<std::size_t>(empty)));
}

std::string _hsize(double n) {
  static const char* units[] = {"B", "KB", "MB", "GB"};
  for (const char* unit : units) {
    // Whole numbers up to this point: 1536 becomes 1.5 after one division and shows as "2 KB".
    if (n < 1024) return std::to_string(static_cast<long long>(std::nearbyint(n))) + " " + unit;
    if (std::string(unit) == "GB") break;
    n /= 1024;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f GB", n);
  return buf;
}

std::string fmt_thousands(long long n) {
  // Negated as unsigned because the lowest long long has no positive counterpart.
  std::string digits = std::to_string(n < 0 ? -static_cast<unsigned long long>(n)
                                            : static_cast<unsigned long long>(n));
  std::string out;
  int count = 0;
  // Goes from the last digit so that groups of three count from the right: 1234567 builds up as
  // 765,432,1 and is reversed at the end.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (count && count % 3 == 0) out += ',';
    out += *it;
    ++count;
  }
  if (n < 0) out += '-';
  return std::string(out.rbegin(), out.rend());
}

std::string fmt_duration(double seconds) {
  // The fraction is dropped, so 725.9 shows as 0:12:05. Negative values and NaN fail the
  // comparison and give 0.
  long long total = seconds > 0 ? static_cast<long long>(seconds) : 0;
  // 50 hours are 180000 s: 2 days and a rest of 7200 s, shown as "2 days, 2:00:00".
  long long days = total / 86400, rest = total % 86400;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", rest / 3600, rest % 3600 / 60, rest % 60);
  if (days == 0) return buf;
  return std::to_string(days) + (days == 1 ? " day, " : " days, ") + buf;
}

}  // namespace velkor
