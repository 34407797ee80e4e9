#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace velkor {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 when it is ill-formed. `bad` receives
// the length of the maximal ill-formed prefix (at least 1) in that case.
std::size_t utf8_seq(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  // A lead byte that fails at once is a bad prefix of one byte; the loop below raises this as
  // continuation bytes are accepted.
  bad = 1;
  if (c0 < 0x80) return 1;
  std::size_t need;
  // Only the first continuation byte has a narrowed range. E0 and F0 raise the lower bound to
  // refuse overlong forms, ED lowers the upper one to refuse surrogates, and F4 lowers it to stop
  // at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char ck = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (ck < l || ck > h) return 0;
    // Bytes 0 to k are now a valid start. For E2 82 'x', 82 passes and sets bad to 2, then 'x'
    // fails, so the caller replaces two bytes at once and keeps the 'x'.
    bad = k + 1;
  }
  return need + 1;
}

// Takes the width from the lead byte alone, without looking at the bytes after it. A stray
// continuation byte gives 1, and the clamp to what is left keeps a cut-off sequence inside the
// string. The result is at least 1 for i < s.size(), which is what makes the loops built on it
// end.
std::size_t cp_width_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return std::min(n, s.size() - i);
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t n) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (n == 1) return c;
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. E2 80 A8 gives 2, then 0x80, then 0x2028.
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_line_break(char32_t cp) {
  switch (cp) {
    case '\n':
    case '\r':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// Hands `emit` the decoded text in pieces: runs of the input as they are and U+FFFD for each
// maximal ill-formed subsequence.
template <typename Emit>
void decode_pieces(std::string_view bytes, Emit&& emit) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path for ASCII runs.
    std::size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    // The piece is empty when no ASCII byte stands here, so emit must accept empty pieces.
    emit(bytes.substr(i, j - i));
    i = j;
    if (i >= bytes.size()) break;
    std::size_t bad;
    std::size_t n = utf8_seq(bytes, i, bad);
    if (n) {
      emit(bytes.substr(i, n));
      i += n;
    } else {
      emit(std::string_view("\xEF\xBF\xBD"));
      // Skips only the bad prefix, so the byte that broke the sequence is examined again as a
      // possible start.
      i += bad;
    }
  }
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  // Measured first, so that a large input is not copied again each time the result outgrows its
  // room: a file read as text is held at most twice.
  std::size_t size = 0;
  // Both passes must see the same pieces for the reserved size to fit. The result can be longer
  // than the input: a lone FF becomes the three bytes of U+FFFD.
  decode_pieces(bytes, [&](std::string_view piece) { size += piece.size(); });
  std::string out;
  out.reserve(size);
  decode_pieces(bytes, [&](std::string_view piece) { out.append(piece); });
  return out;
}

std::size_t utf8_sequence_at(std::string_view bytes, std::size_t i) {
  std::size_t bad;
  // The bounds check comes first because utf8_seq reads s[i] unconditionally.
  return i < bytes.size() ? utf8_seq(bytes, i, bad) : 0;
}

std::size_t first_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0, bad;
  const char* p = bytes.data();
  while (i < bytes.size()) {
    // Runs of ASCII, the usual text, are passed sixteen bytes at a time.
    if (i + 16 <= bytes.size()) {
      std::uint64_t a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      if (((a | b) & 0x8080808080808080ULL) == 0) {
        i += 16;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8_seq(bytes, i, bad);
    if (!n) return i;
    i += n;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) {
  return first_invalid_utf8(bytes) == std::string_view::npos;
}

std::string normalize_newlines(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the LF of a CR LF pair so that it yields one LF; "\r\r\n" yields two, one for the
      // lone CR and one for the pair.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void normalize_newlines_in_place(std::string& text) {
  std::size_t in = text.find('\r');
  if (in == std::string::npos) return;
  // Everything before the first CR is already in place. From there out never passes in, so no byte
  // is overwritten before it is read: "a\r\nb" writes LF at 1, skips the old LF, moves 'b' from 3
  // to 2 and is cut to length 3.
  std::size_t out = in;
  for (; in < text.size(); ++in) {
    if (text[in] == '\r') {
      text[out++] = '\n';
      if (in + 1 < text.size() && text[in + 1] == '\n') ++in;
    } else {
      text[out++] = text[in];
    }
  }
  text.resize(out);
}

std::string bytes_to_text(std::string_view bytes) {
  std::string text = decode_utf8_lossy(bytes);
  normalize_newlines_in_place(text);
  return text;
}

std::string take_as_text(std::string&& bytes) {
  if (!is_valid_utf8(bytes)) return bytes_to_text(std::string_view(bytes));
  std::string text = std::move(bytes);
  normalize_newlines_in_place(text);
  return text;
}

namespace {

constexpr auto kMayBreak = [] {
  std::array<bool, 256> t{};
  for (unsigned char b : {'\n', '\r', '\v', '\f', '\x1c', '\x1d', '\x1e'}) t[b] = true;
  // Lead bytes of NEL (C2) and of LS and PS (E2). They also start many ordinary characters, so a
  // hit here only means that a closer look is needed.
  t[0xC2] = t[0xE2] = true;
  return t;
}();

// True when LF is the only line break in `text`. Every test is a memchr, so this costs far less
// than decoding: NEL, LS and PS are found through their last byte (85, A8, A9).
bool only_lf_breaks(std::string_view text) {
  for (char b : {'\r', '\v', '\f', '\x1c', '\x1d', '\x1e'})
    if (text.find(b) != std::string_view::npos) return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  constexpr auto npos = std::string_view::npos;
  // 85 also ends other characters, such as U+2005 (E2 80 85), so the byte before it decides.
  for (std::size_t at = text.find('\x85'); at != npos; at = text.find('\x85', at + 1))
    if (at >= 1 && byte(at - 1) == 0xC2) return false;
  for (char last : {'\xA8', '\xA9'})
    for (std::size_t at = text.find(last); at != npos; at = text.find(last, at + 1))
      if (at >= 2 && byte(at - 2) == 0xE2 && byte(at - 1) == 0x80) return false;
  return true;
}

}  // namespace

// The scan for other breaks runs over the whole text once, here, and its answer then holds for
// each call of next. The cursor keeps only a view, so the text must outlive it and stay unchanged.
LineCursor::LineCursor(std::string_view text) : text_(text), lf_only_(only_lf_breaks(text)) {}

bool LineCursor::next(std::string_view& line) {
  const std::size_t start = pos_, size = text_.size();
  if (start >= size) return false;
  if (lf_only_) {
    // Without a further LF, find returns npos and min turns that into the end of the text. pos_
    // then becomes size + 1, which the start >= size test above accepts as finished.
    std::size_t nl = std::min(text_.find('\n', start), size);
    line = text_.substr(start, nl - start);
    pos_ = nl + 1;
    return true;
  }
  std::size_t i = start;
  while (i < size) {
    unsigned char b = static_cast<unsigned char>(text_[i]);
    // Only LF, CR, VT, FF, FS, GS, RS, NEL (C2 85), LS and PS (E2 80 A8/A9) can begin a line
    // break; every other byte is skipped without decoding.
    if (!kMayBreak[b] ||
        (b == 0xE2 && (i + 1 >= size || static_cast<unsigned char>(text_[i + 1]) != 0x80))) {
      ++i;
      continue;
    }
    // Only a well-formed sequence can be a break: a bad one must not swallow the bytes after
    // it (a line feed among them, or a letter that would read as the last byte of LS).
    std::size_t n = utf8_sequence_at(text_, i);
    if (n == 0) {
      // Moves one byte, not the length of the bad prefix; the following bytes go through the table
      // again. In "a\xC2\rb" the CR after C2 is thus still found.
      ++i;
      continue;
    }
    char32_t cp = decode_at(text_, i, n);
    if (is_line_break(cp)) {
      line = text_.substr(start, i - start);
      i += n;
      // Takes CR LF as one terminator; otherwise the LF would produce an extra empty line.
      if (cp == '\r' && i < size && text_[i] == '\n') ++i;
      pos_ = i;
      return true;
    }
    i += n;
  }
  // The last line has no terminator. An empty remainder never gets here, because the check at the
  // top has already returned false.
  line = text_.substr(start);
  pos_ = size;
  return true;
}

std::vector<std::string_view> split_line_views(std::string_view text) {
  std::vector<std::string_view> lines;
  LineCursor cursor(text);
  for (std::string_view line; cursor.next(line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> split_lines(std::string_view text) {
  auto views = split_line_views(text);
  return std::vector<std::string>(views.begin(), views.end());
}

std::size_t line_count(std::string_view text) {
  // Differs from split_lines on a final LF: "a\n" counts 2 here but splits into one line. CR and
  // the other breaks are not counted.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

std::size_t cp_len(std::string_view s) {
  std::size_t n = 0, i = 0;
  // Conversations are measured whole at every request: ASCII runs go eight bytes at a time.
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  while (i < s.size()) {
    if (i + 32 <= s.size()) {
      // memcpy reads the words without any alignment demand on the string. If no byte in the block
      // has its high bit set, all are ASCII and bytes equal characters; otherwise the smaller
      // steps below take over.
      std::uint64_t w[4];
      std::memcpy(w, s.data() + i, 32);
      if (((w[0] | w[1] | w[2] | w[3]) & kHighs) == 0) {
        n += 32;
        i += 32;
        continue;
      }
    }
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if ((w & kHighs) == 0) {
        n += 8;
        i += 8;
        continue;
      }
    }
    // Uses the same width rule as cp_byte_offset, so that a count from here can serve as an index
    // there, as cp_suffix needs.
    i += cp_width_at(s, i);
    ++n;
  }
  return n;
}

std::size_t cp_byte_offset(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  // Stops at the end of the string, so asking for more characters than exist gives s.size().
  while (chars > 0 && i < s.size()) {
    i += cp_width_at(s, i);
    --chars;
  }
  return i;
}

std::string cp_prefix(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, cp_byte_offset(s, n)));
}

std::string cp_slice(std::string_view s, std::size_t start, std::size_t n) {
  std::size_t b = cp_byte_offset(s, start);
  std::string_view rest = s.substr(b);
  // npos means everything to the end, with no need to count the rest.
  if (n == std::string::npos) return std::string(rest);
  return std::string(rest.substr(0, cp_byte_offset(rest, n)));
}

std::string cp_suffix(std::string_view s, std::size_t n) {
  std::size_t len = cp_len(s);
  // The test also guards the subtraction, which would wrap for n > len. With 8 characters and n =
  // 2 the slice starts at character 6.
  return n >= len ? std::string(s) : cp_slice(s, len - n);
}

char32_t cp_at(std::string_view s, std::size_t i, std::size_t& n) {
  n = cp_width_at(s, i);
  return decode_at(s, i, n);
}

std::vector<char32_t> to_code_points(std::string_view s) {
  std::vector<char32_t> out;
  // There are at most as many code points as bytes, so this reserve suffices.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = cp_width_at(s, i);
    out.push_back(decode_at(s, i, n));
    i += n;
  }
  return out;
}

// Each branch puts the top bits in the lead byte and six bits in each continuation byte. U+2500
// takes the third branch: 2 gives E2, 0x14 gives 94 and 0 gives 80.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_space_cp(char32_t cp) {
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F)) return true;
  // Quick exit for ordinary ASCII, whose blanks were all matched above.
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

namespace {
// Byte offsets of the first non-space character and one past the last.
std::pair<std::size_t, std::size_t> content_bounds(std::string_view s) {
  // first == s.size() stands for "nothing found yet". Text made up of white space alone leaves it
  // so and returns {size, size}, which the strip functions test as a >= s.size().
  std::size_t first = s.size(), last = 0;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : cp_width_at(s, i);
    if (!is_space_cp(b < 0x80 ? b : decode_at(s, i, n))) {
      if (first == s.size()) first = i;
      last = i + n;
    }
    i += n;
  }
  return {first, std::max(first, last)};
}
}  // namespace

std::string_view strip_view(std::string_view s) {
  // Only the ends are looked at: a long line costs no more than a short one.
  std::size_t a = 0;
  while (a < s.size()) {
    std::size_t n = cp_width_at(s, a);
    if (!is_space_cp(decode_at(s, a, n))) break;
    a += n;
  }
  std::size_t b = s.size();
  while (b > a) {
    std::size_t start = b - 1;
    while (start > a && b - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t n = cp_width_at(s, start);
    // Read backwards, ill-formed bytes could split into characters other than the ones strip()
    // sees reading forwards: then it is measured forwards.
    bool ambiguous = start + n != b;
    for (std::size_t k = 1; k <= 3 && start >= a + k && !ambiguous; ++k) {
      ambiguous = cp_width_at(s, start - k) > k;
    }
    if (ambiguous) {
      auto [x, y] = content_bounds(s);
      return x >= s.size() ? std::string_view() : s.substr(x, y - x);
    }
    if (!is_space_cp(decode_at(s, start, n))) break;
    b = start;
  }
  return s.substr(a, b - a);
}

std::string strip(std::string_view s) {
  auto [a, b] = content_bounds(s);
  return a >= s.size() ? std::string() : std::string(s.substr(a, b - a));
}

void strip_in_place(std::string& s) {
  auto [a, b] = content_bounds(s);
  if (a >= s.size()) {
    s.clear();
    return;
  }
  s.erase(b);
  s.erase(0, a);
}

std::string lstrip(std::string_view s) {
  auto [a, b] = content_bounds(s);
  return a >= s.size() ? std::string() : std::string(s.substr(a));
}

std::string rstrip(std::string_view s) {
  auto [a, b] = content_bounds(s);
  return a >= s.size() ? std::string() : std::string(s.substr(0, b));
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = cp_width_at(s, i);
    if (is_space_cp(decode_at(s, i, n))) {
      // clear() is needed because a moved-from string holds an unspecified value.
      if (in_word) out.push_back(std::move(cur)), cur.clear();
      in_word = false;
    } else {
      cur.append(s.substr(i, n));
      in_word = true;
    }
    i += n;
  }
  if (in_word) out.push_back(std::move(cur));
  return out;
}

std::pair<std::string, std::string> split_first_word(std::string_view s) {
  // Stripping first ensures that the head is not empty when a blank is found and that the rest has
  // content. " /models  all  x " becomes "/models  all  x"; the blank run covers bytes 7 and 8, so
  // the rest is "all  x".
  std::string t = strip(s);
  std::string_view v = t;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t n = cp_width_at(v, i);
    if (is_space_cp(decode_at(v, i, n))) {
      std::size_t j = i;
      while (j < v.size()) {
        std::size_t m = cp_width_at(v, j);
        if (!is_space_cp(decode_at(v, j, m))) break;
        j += m;
      }
      return {std::string(v.substr(0, i)), std::string(v.substr(j))};
    }
    i += n;
  }
  return {t, ""};
}

std::string to_lower_ascii(std::string_view s) {
  // Bytes outside A to Z stay as they are, so multi-byte characters survive.
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  const std::size_t total = s.size() * n;
  if (total == 0) return out;
  out.reserve(total);
  out.append(s);
  while (out.size() * 2 <= total) out.append(out);  // doubling: few, long copies
  // Fills the remainder from the start of the result, which is a whole number of copies of s. For
  // "ab" three times, doubling stops at 4 of 6 bytes and 2 more are appended.
  out.append(out, 0, total - out.size());
  return out;
}

std::optional<std::size_t> parse_index(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  bool saturated = false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    std::size_t digit = static_cast<std::size_t>(ch - '0');
    // Tests before multiplying, so value * 10 + digit cannot wrap. Once saturated, the loop still
    // checks the remaining characters, so a long number followed by a letter is refused rather
    // than reported as SIZE_MAX.
    if (saturated || value > (SIZE_MAX - digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 + digit;
  }
  return saturated ? SIZE_MAX : value;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern matches everywhere without moving pos, so the loop below would never end.
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // Continues after the match in the source, so the inserted text is not searched again and
    // replacing "a" by "aa" ends.
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace velkor
