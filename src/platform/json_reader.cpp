#include "platform/json_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/json_escape.h"
#include "platform/json_text.h"
#include "platform/text.h"

namespace velkor {
namespace {

// Bytes a string holds as they are: not the quote, the backslash, a control or a non-ASCII byte.
struct PlainTable {
  bool plain[256] = {};
  PlainTable() {
    for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\';
  }
};
const PlainTable kPlain;

// Whether the eight bytes at `p` are all plain: the test of a whole word at once.
bool plain_word(const unsigned char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  const auto has_zero_byte = [&](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // With no high bit set, the subtraction finds exactly the bytes below 0x20.
  const std::uint64_t special = (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) |
                                has_zero_byte(w ^ (kOnes * '"')) |
                                has_zero_byte(w ^ (kOnes * '\\'));
  return special == 0;
}

bool is_ws(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

JsonReader::JsonReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

bool JsonReader::fail() {
  failed_ = true;
  return false;
}

void JsonReader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

bool JsonReader::expect(char ch) {
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != ch) return fail();
  ++pos_;
  return true;
}

std::size_t JsonReader::pos() {
  skip_ws();
  return pos_;
}

JsonReader::Type JsonReader::peek() {
  skip_ws();
  if (failed_ || pos_ >= text_.size()) return Type::none;
  switch (text_[pos_]) {
    case '{':
      return Type::object;
    case '[':
      return Type::array;
    case '"':
      return Type::string;
    case 't':
    case 'f':
      return Type::boolean;
    case 'n':
      return Type::null;
    default:
      return text_[pos_] == '-' || is_digit(text_[pos_]) ? Type::number : Type::none;
  }
}

bool JsonReader::at_end() {
  skip_ws();
  return !failed_ && pos_ == text_.size();
}

bool JsonReader::valid() {
  if (failed_) return false;
  std::size_t start = pos();
  if (!skip()) return false;
  skip_ws();
  if (pos_ != text_.size()) return fail();
  pos_ = start;
  return true;
}

bool JsonReader::scan_string(bool& escaped) {
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != '"') return fail();
  ++pos_;
  escaped = false;
  const std::size_t n = text_.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  while (true) {
    while (pos_ + 8 <= n && plain_word(p + pos_)) pos_ += 8;
    while (pos_ < n && kPlain.plain[p[pos_]]) ++pos_;
    if (pos_ >= n) return fail();
    unsigned char c = p[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      escaped = true;
      if (pos_ + 1 >= n) return fail();
      char e = text_[pos_ + 1];
      if (e == 'u') {
        if (hex4(text_, pos_ + 2) < 0) return fail();
        pos_ += 6;
      } else if (std::strchr("\"\\/bfnrt", e) && e != '\0') {
        pos_ += 2;
      } else {
        return fail();
      }
      continue;
    }
    if (c < 0x20) return fail();
    std::size_t len = utf8_sequence_at(text_, pos_);
    if (len == 0) return fail();
    pos_ += len;
  }
}

bool JsonReader::decode_string(std::size_t begin, std::size_t end, std::string& out) {
  std::size_t i = begin;
  while (i < end) {
    const void* hit = std::memchr(text_.data() + i, '\\', end - i);
    std::size_t esc =
        hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data()) : end;
    out.append(text_.data() + i, esc - i);
    if (esc >= end) break;
    i = append_json_escape(text_, esc, out);
  }
  return true;
}

bool JsonReader::read_string(std::string_view& out) {
  if (failed_) return false;
  bool escaped;
  skip_ws();
  std::size_t begin = pos_ + 1;
  if (!scan_string(escaped)) return false;
  std::size_t end = pos_ - 1;
  if (!escaped) {
    out = text_.substr(begin, end - begin);
    return true;
  }
  buffer_.clear();
  decode_string(begin, end, buffer_);
  out = buffer_;
  return true;
}

bool JsonReader::append_string(std::string& out) {
  if (failed_) return false;
  bool escaped;
  skip_ws();
  std::size_t begin = pos_ + 1;
  if (!scan_string(escaped)) return false;
  std::size_t end = pos_ - 1;
  if (!escaped) {
    out.append(text_.substr(begin, end - begin));
    return true;
  }
  return decode_string(begin, end, out);
}

bool JsonReader::scan_number() {
  const std::size_t n = text_.size();
  const std::size_t begin = pos_;
  bool exponent = false;
  if (pos_ < n && text_[pos_] == '-') ++pos_;
  if (pos_ >= n) return fail();
  if (text_[pos_] == '0') {
    ++pos_;
  } else if (is_digit(text_[pos_])) {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail();
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_])) return fail();
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    exponent = true;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n || !is_digit(text_[pos_])) return fail();
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  // A number too large for a double makes the whole text malformed, as parse_json sees it. Only
  // an exponent or some three hundred digits can get there.
  if (exponent || pos_ - begin > 300) {
    double d = std::strtod(std::string(text_.substr(begin, pos_ - begin)).c_str(), nullptr);
    if (!std::isfinite(d)) return fail();
  }
  return true;
}

bool JsonReader::read_number(std::string_view& token) {
  if (failed_) return false;
  skip_ws();
  std::size_t begin = pos_;
  if (!scan_number()) return false;
  token = text_.substr(begin, pos_ - begin);
  return true;
}

bool JsonReader::scan_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return fail();
  pos_ += word.size();
  return true;
}

bool JsonReader::begin_object() {
  if (failed_ || open_ >= kMaxOpen || !expect('{')) return fail();
  open_first_ |= std::uint64_t{1} << open_;
  ++open_;
  return true;
}

bool JsonReader::begin_array() {
  if (failed_ || open_ >= kMaxOpen || !expect('[')) return fail();
  open_first_ |= std::uint64_t{1} << open_;
  ++open_;
  return true;
}

// Moves to the next entry of the innermost open container: false after its closing bracket (or
// on malformed text).
bool JsonReader::end_of_member_or_element(bool object) {
  if (failed_ || open_ == 0) return fail();
  const std::uint64_t bit = std::uint64_t{1} << (open_ - 1);
  const char closer = object ? '}' : ']';
  skip_ws();
  if (pos_ >= text_.size()) return fail();
  if (text_[pos_] == closer) {
    ++pos_;
    --open_;
    return false;
  }
  if (open_first_ & bit) {
    open_first_ &= ~bit;
  } else if (text_[pos_] == ',') {
    ++pos_;
  } else {
    return fail();
  }
  return true;
}

bool JsonReader::next_key(std::string_view& key) {
  if (!end_of_member_or_element(true)) return false;
  return read_string(key) && expect(':');
}

bool JsonReader::next_element() { return end_of_member_or_element(false); }

bool JsonReader::skip() {
  if (failed_) return false;
  closers_.clear();
  const std::size_t n = text_.size();
  bool escaped;
  while (true) {
    // A value starts here.
    skip_ws();
    if (pos_ >= n) return fail();
    switch (text_[pos_]) {
      case '{':
        if (open_ + static_cast<int>(closers_.size()) >= static_cast<int>(kMaxJsonDepth))
          return fail();
        ++pos_;
        skip_ws();
        if (pos_ < n && text_[pos_] == '}') {
          ++pos_;
          break;
        }
        closers_ += '}';
        if (!scan_string(escaped) || !expect(':')) return false;
        continue;
      case '[':
        if (open_ + static_cast<int>(closers_.size()) >= static_cast<int>(kMaxJsonDepth))
          return fail();
        ++pos_;
        skip_ws();
        if (pos_ < n && text_[pos_] == ']') {
          ++pos_;
          break;
        }
        closers_ += ']';
        continue;
      case '"':
        if (!scan_string(escaped)) return false;
        break;
      case 't':
        if (!scan_literal("true")) return false;
        break;
      case 'f':
        if (!scan_literal("false")) return false;
        break;
      case 'n':
        if (!scan_literal("null")) return false;
        break;
      default:
        if (!scan_number()) return false;
    }
    // A value ended: close what it ends, or move to the next entry.
    while (true) {
      if (closers_.empty()) return true;
      skip_ws();
      if (pos_ >= n) return fail();
      char ch = text_[pos_];
      if (ch == closers_.back()) {
        ++pos_;
        closers_.pop_back();
        continue;
      }
      if (ch != ',') return fail();
      ++pos_;
      if (closers_.back() == '}' && (!scan_string(escaped) || !expect(':'))) return false;
      break;
    }
  }
}

}  // namespace velkor
