#include "platform/json_text.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "platform/json_escape.h"
#include "platform/text.h"

namespace velkor {
namespace {

const char* const kNulByte = "a NUL byte in the text";

std::string scalar(const Json& v) {
  // Invalid UTF-8 inside strings is replaced rather than raising: a value read from a lossy
  // source must still be writable.
  return v.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Requests, the key store and the autosave are written often and can be megabytes, so the two
// forms are written here in one pass; the library's own writer (one call per value) is kept for
// what is rare: numbers with a fraction, and strings that are not valid UTF-8, whose replacement
// it decides.

void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char esc[6] = {'\\',
                       'u',
                       kHex[(unit >> 12) & 0xF],
                       kHex[(unit >> 8) & 0xF],
                       kHex[(unit >> 4) & 0xF],
                       kHex[unit & 0xF]};
  out.append(esc, 6);
}

// The code point of the well-formed UTF-8 sequence at `i` (no overlong forms, surrogates or
// values past U+10FFFF), advancing `i` past it; -1 when the bytes there are not one.
long decode_strict(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned lead = byte(i);
  std::size_t len;
  unsigned low = 0x80, high = 0xBF;  // bounds of the second byte
  long cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  if (i + len > s.size()) return -1;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned b = byte(i + k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

// The bytes of the eight at `p` that are not printable ASCII other than '"' and '\\' (written as
// they are), as the high bit of each: a test of the whole word at once. Only the lowest bit set is
// exact (a borrow can mark a byte above it as well), which is all that finding the next one needs.
std::uint64_t special_bytes(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  const auto has_zero_byte = [&](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // With no high bit set, the subtraction finds exactly the bytes below 0x20.
  return (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | has_zero_byte(w ^ (kOnes * '"')) |
         has_zero_byte(w ^ (kOnes * '\\')) | has_zero_byte(w ^ (kOnes * 0x7F));
}

// Where the next byte at or after `i` that is not written as it is stands (`s.size()` when none).
std::size_t next_special(std::string_view s, std::size_t i) {
  // The lowest byte of a word read from memory comes first on a little-endian machine.
  for (; std::endian::native == std::endian::little && i + 8 <= s.size(); i += 8) {
    if (const std::uint64_t special = special_bytes(s.data() + i))
      return i + static_cast<std::size_t>(std::countr_zero(special) >> 3);
  }
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') return i;
  }
  return i;
}

// `s` as a JSON string with every character outside printable ASCII escaped; false (and `out` as
// it was) when `s` is not valid UTF-8.
bool append_ascii_string(std::string& out, std::string_view s) {
  const std::size_t mark = out.size();
  out += '"';
  std::size_t i = 0;
  while (true) {
    const std::size_t special = next_special(s, i);
    out.append(s.data() + i, special - i);
    i = special;
    if (i == s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out.append("\\\"", 2);
          break;
        case '\\':
          out.append("\\\\", 2);
          break;
        case '\b':
          out.append("\\b", 2);
          break;
        case '\t':
          out.append("\\t", 2);
          break;
        case '\n':
          out.append("\\n", 2);
          break;
        case '\f':
          out.append("\\f", 2);
          break;
        case '\r':
          out.append("\\r", 2);
          break;
        default:
          append_u_escape(out, b);
      }
      ++i;
    } else {
      const long cp = decode_strict(s, i);
      if (cp < 0) {
        out.resize(mark);
        return false;
      }
      if (cp <= 0xFFFF) {
        append_u_escape(out, static_cast<unsigned>(cp));
      } else {
        append_u_escape(out, 0xD7C0u + (static_cast<unsigned>(cp) >> 10));
        append_u_escape(out, 0xDC00u + (static_cast<unsigned>(cp) & 0x3FF));
      }
    }
  }
  out += '"';
  return true;
}

void append_string(std::string& out, const std::string& s) {
  if (!append_ascii_string(out, s)) out += scalar(Json(s));
}

void append_scalar(std::string& out, const Json& v) {
  char digits[24];
  switch (v.type()) {
    case Json::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer: {
      auto r = std::to_chars(digits, digits + sizeof digits, v.get<std::int64_t>());
      out.append(digits, r.ptr);
      return;
    }
    case Json::value_t::number_unsigned: {
      auto r = std::to_chars(digits, digits + sizeof digits, v.get<std::uint64_t>());
      out.append(digits, r.ptr);
      return;
    }
    default:
      out += scalar(v);
  }
}

// `v` in the wire form: the form of every request, written for each message of a long
// conversation, so it is a loop of its own without the indented form's questions.
void write_wire(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::object: {
      if (v.empty()) {
        out.append("{}", 2);
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : v.items()) {
        if (!first) out.append(", ", 2);
        first = false;
        append_string(out, key);
        out.append(": ", 2);
        write_wire(value, out);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out.append("[]", 2);
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& value : v) {
        if (!first) out.append(", ", 2);
        first = false;
        write_wire(value, out);
      }
      out.push_back(']');
      return;
    }
    default:
      append_scalar(out, v);
  }
}

// `v` indented, standing `indent` blanks deep (the wire form when `indent` < 0).
void write_value(const Json& v, std::string& out, int indent) {
  if (indent < 0) return write_wire(v, out);
  const bool object = v.is_object();
  if (!object && !v.is_array()) return append_scalar(out, v);
  if (v.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  const int inner = indent + 2;
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ',';
    first = false;
    out += '\n';
    out.append(static_cast<std::size_t>(inner), ' ');
    if (object) {
      append_string(out, it.key());
      out.append(": ", 2);
    }
    write_value(it.value(), out, inner);
  }
  out += '\n';
  out.append(static_cast<std::size_t>(indent), ' ');
  out += object ? '}' : ']';
}

// Models and hand-edited files write UTF-16 surrogate escapes without their other half, and the
// reader refuses the whole text over one of them. Inside strings such an escape becomes \ufffd; a
// proper pair stays.
//
// Walks `text`, which continues a text whose string state `in_string` holds (and updates), and
// calls `lone(i)` for the lone surrogate escape at each i. Returns how many bytes it judged: all
// of them when `final`; otherwise it stops before an escape too close to the end to judge, which
// then starts the next piece.
template <typename Lone>
std::size_t scan_surrogates(std::string_view text, bool& in_string, bool final, Lone&& lone) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '"') {
      in_string = !in_string;
      continue;
    }
    if (ch != '\\' || !in_string) continue;
    // The longest escape judged here is a pair: twelve bytes.
    if (!final && i + 12 > text.size()) return i;
    if (i + 1 >= text.size() || text[i + 1] != 'u') {
      ++i;  // a one-character escape, perhaps an escaped quote or backslash
      continue;
    }
    int unit = hex4(text, i + 2);
    if (unit < 0xD800 || unit > 0xDFFF) {
      if (unit >= 0) i += 5;
      continue;
    }
    if (unit <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      int low = hex4(text, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;
        continue;
      }
    }
    lone(i);
    i += 5;
  }
  return text.size();
}

// The mended copy of `text`; nothing when it has no lone surrogate, so the usual text is parsed
// without a copy.
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool changed = false, in_string = false;
  scan_surrogates(text, in_string, true, [&](std::size_t i) {
    out.append(text.substr(copied, i - copied));
    out += "\\ufffd";
    copied = i + 6;
    changed = true;
  });
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// The length of `bytes` without a UTF-8 sequence that its end cuts short (its lead is one of the
// last three bytes), which the next piece completes: decoding the rest now gives what decoding
// the whole would.
std::size_t without_cut_sequence(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (b < 0x80) break;
    if (b >= 0xC0) {
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      return length > back ? bytes.size() - back : bytes.size();
    }
  }
  return bytes.size();
}

// JSON text drawn from a reader piece by piece, decoded and mended as parse_json would decode
// and mend the whole; only a piece (and the few bytes cut short at its end) is held at a time.
class PieceText {
 public:
  explicit PieceText(const JsonPieceReader& read) : read_(read) {}
  bool at_end() { return pos_ == ready_.size() && !refill(); }
  const char& current() const { return ready_[pos_]; }
  void advance() { ++pos_; }

 private:
  bool refill() {
    constexpr std::size_t kPiece = 65536;
    ready_.clear();
    pos_ = 0;
    while (ready_.empty() && !ended_) {
      const std::size_t held = raw_.size();
      raw_.resize(held + kPiece);
      const std::size_t n = read_(raw_.data() + held, kPiece);
      raw_.resize(held + n);
      ended_ = n == 0;
      if (std::memchr(raw_.data() + held, '\0', n)) throw JsonParseError(kNulByte);
      const std::string_view whole =
          ended_ ? std::string_view(raw_)
                 : std::string_view(raw_).substr(0, without_cut_sequence(raw_));
      if (is_valid_utf8(whole)) {
        decoded_.append(whole);
      } else {
        decoded_ += decode_utf8_lossy(whole);
      }
      raw_.erase(0, whole.size());
      std::size_t copied = 0;
      const std::size_t judged = scan_surrogates(decoded_, in_string_, ended_, [&](std::size_t i) {
        ready_.append(decoded_, copied, i - copied);
        ready_ += "\\ufffd";
        copied = i + 6;
      });
      ready_.append(decoded_, copied, judged - copied);
      decoded_.erase(0, judged);
    }
    return !ready_.empty();
  }

  const JsonPieceReader& read_;
  std::string raw_;      // read, not yet decoded: a sequence cut short
  std::string decoded_;  // decoded, not yet judged: an escape cut short
  std::string ready_;    // for the parser
  std::size_t pos_ = 0;
  bool in_string_ = false, ended_ = false;
};

// An input iterator over a PieceText for the library's parser; the default one is the end.
struct PieceIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  PieceText* text = nullptr;
  bool ended() const { return !text || text->at_end(); }
  bool operator==(const PieceIterator& other) const { return ended() == other.ended(); }
  reference operator*() const { return text->current(); }
  PieceIterator& operator++() {
    text->advance();
    return *this;
  }
  PieceIterator operator++(int) {
    PieceIterator before = *this;
    text->advance();
    return before;
  }
};

// The library's tree builder with a count of open arrays and objects: past kMaxJsonDepth it stops
// the parse, which the caller reports as too deep.
class DepthLimitedBuilder {
 public:
  DepthLimitedBuilder(Json& root, bool allow_exceptions) : dom_(root, allow_exceptions) {}
  bool too_deep() const { return too_deep_; }

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& ex) {
    return dom_.parse_error(at, token, ex);
  }

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    too_deep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

const char* const kTooDeep = "too deeply nested (more than 512 levels of arrays and objects)";
static_assert(kMaxJsonDepth == 512, "the message names the limit");

// The value of the text from `first` to `last`. Malformed or too deeply nested text raises
// (JsonParseError when too deep, the library's parse error otherwise) with `allow_exceptions`, and
// gives nothing without.
template <typename Iterator>
std::optional<Json> parse_range(Iterator first, Iterator last, bool allow_exceptions) {
  Json root;
  DepthLimitedBuilder builder(root, allow_exceptions);
  const bool ok = Json::sax_parse(std::move(first), std::move(last), &builder);
  if (builder.too_deep()) {
    if (allow_exceptions) throw JsonParseError(kTooDeep);
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return root;
}

// A character pointer of this unit's own type, so that the parser's code for whole texts is the
// one built here (optimised even in a debug build; see CMakeLists.txt) rather than an instance
// over const char* that any unit may bring and the linker may pick.
struct TextIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  bool operator==(const TextIterator& other) const = default;
  reference operator*() const { return *at; }
  TextIterator& operator++() {
    ++at;
    return *this;
  }
  TextIterator operator++(int) { return TextIterator{at++}; }
};

std::optional<Json> parse_mended(std::string_view text, bool allow_exceptions) {
  if (text.find('\0') != std::string_view::npos) {
    if (allow_exceptions) throw JsonParseError(kNulByte);
    return std::nullopt;
  }
  auto mended = mend_lone_surrogates(text);
  if (mended) text = *mended;
  return parse_range(TextIterator{text.data()}, TextIterator{text.data() + text.size()},
                     allow_exceptions);
}

}  // namespace

std::string dump_wire(const Json& value) {
  std::string out;
  write_value(value, out, -1);
  return out;
}

void append_wire(std::string& out, const Json& value) { write_value(value, out, -1); }

std::string dump_indented(const Json& value) {
  std::string out;
  write_value(value, out, 0);
  return out;
}

void append_indented(std::string& out, const Json& value, int level) {
  write_value(value, out, 2 * level);
}

Json parse_json(std::string_view text) {
  try {
    return std::move(*parse_mended(text, true));
  } catch (const Json::exception& e) {
    throw JsonParseError(e.what());
  }
}

std::optional<Json> try_parse_json(std::string_view text) { return parse_mended(text, false); }

Json parse_json_pieces(const JsonPieceReader& read) {
  PieceText text(read);
  try {
    return std::move(*parse_range(PieceIterator{&text}, PieceIterator{}, true));
  } catch (const Json::exception& e) {
    throw JsonParseError(e.what());
  }
}

}  // namespace velkor
