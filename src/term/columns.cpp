#include "term/columns.h"

#include "platform/text.h"
#include "term/style.h"

namespace velkor {
namespace {

struct Range {
  char32_t lo, hi;
};

// Wide ranges of the East Asian width property and the emoji blocks terminals draw wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

template <std::size_t N>
bool in(const Range (&table)[N], char32_t cp) {
  for (const Range& r : table)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

}  // namespace

int cp_columns(char32_t cp) {
  if (cp < 0x300) return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) ? 0 : 1;
  if (in(kZero, cp)) return 0;
  return in(kWide, cp) ? 2 : 1;
}

std::size_t text_columns(std::string_view line) {
  std::size_t cols = 0;
  for (std::size_t i = 0; i < line.size();) {
    if (std::size_t e = ansi_escape_len(line, i)) {
      i += e;
      continue;
    }
    std::size_t n = 1;
    char32_t cp = cp_at(line, i, n);
    if (cp == '\t')
      cols = (cols / 8 + 1) * 8;
    else
      cols += static_cast<std::size_t>(cp_columns(cp));
    i += n;
  }
  return cols;
}

std::size_t text_rows(std::string_view text, int cols) {
  const std::size_t width = cols > 0 ? static_cast<std::size_t>(cols) : 1;
  std::size_t rows = 0, start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    std::size_t w = text_columns(line);
    rows += w == 0 ? 1 : (w + width - 1) / width;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return rows;
}

std::string cut_to_columns(std::string_view s, std::size_t cols) {
  std::size_t used = 0, i = 0;
  bool styled = false;
  while (i < s.size()) {
    if (std::size_t e = ansi_escape_len(s, i)) {
      i += e;
      styled = true;
      continue;
    }
    std::size_t n = 1;
    char32_t cp = cp_at(s, i, n);
    std::size_t w =
        cp == '\t' ? (used / 8 + 1) * 8 - used : static_cast<std::size_t>(cp_columns(cp));
    if (used + w > cols) break;
    used += w;
    i += n;
  }
  if (i >= s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  if (styled) out += R;
  return out;
}

}  // namespace velkor
