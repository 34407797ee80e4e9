// Text handling shared by every subsystem: UTF-8 decoding with replacement, line ends, line
// splitting, and code-point helpers so that callers counting "characters" never cut a UTF-8
// sequence in half. All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// Replaces every maximal ill-formed subsequence by U+FFFD (the policy of Unicode and of most
// decoders), so the result is always valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Length of the well-formed sequence starting at byte `i`, or 0 when none starts there.
std::size_t utf8_sequence_at(std::string_view bytes, std::size_t i);
// Offset of the first byte that does not start a well-formed sequence; npos when there is none.
std::size_t first_invalid_utf8(std::string_view bytes);

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view text);
// The same within `text` itself, which can only shrink: no second copy of a large text.
void normalize_newlines_in_place(std::string& text);

// Reads file bytes as text: lossy UTF-8 decoding, then newline normalisation.
std::string bytes_to_text(std::string_view bytes);
// The same, reusing `bytes` when they are valid UTF-8 (no second copy of a large text).
std::string take_as_text(std::string&& bytes);

// Splits at LF, CR LF, CR, VT, FF, FS, GS, RS, NEL, LS and PS. A terminator at the very end starts
// no further line; the empty text has no lines. Terminators are not kept.
std::vector<std::string> split_lines(std::string_view text);
// The same lines as views into `text` (valid while `text` is).
std::vector<std::string_view> split_line_views(std::string_view text);
// Walks the same lines one at a time without storing them; a copy of a cursor looks ahead.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text);
  // The next line into `line`; false after the last.
  bool next(std::string_view& line);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool lf_only_;
};

// Number of LF characters plus one: the empty text counts one line.
std::size_t line_count(std::string_view text);

// Code-point helpers. Input is assumed valid UTF-8; a stray continuation byte counts as one
// character so that nothing loops or reads past the end on bad input.
std::size_t cp_len(std::string_view s);
std::string cp_prefix(std::string_view s, std::size_t n);  // first n characters
std::string cp_slice(std::string_view s, std::size_t start, std::size_t n = std::string::npos);
std::string cp_suffix(std::string_view s, std::size_t n);           // last n characters
std::size_t cp_byte_offset(std::string_view s, std::size_t chars);  // byte index of char
std::vector<char32_t> to_code_points(std::string_view s);
// The code point starting at byte `i` (i < s.size()); `n` receives its length in bytes.
char32_t cp_at(std::string_view s, std::size_t i, std::size_t& n);
void append_utf8(std::string& out, char32_t cp);

// White space as text tools understand it: ASCII blanks and controls \t\n\v\f\r, the separators
// FS GS RS US, and the Unicode spaces (NEL, NBSP, U+2000..U+200A, LS, PS, ...).
bool is_space_cp(char32_t cp);
std::string strip(std::string_view s);
// The same as a view into `s`, looking only at its ends.
std::string_view strip_view(std::string_view s);
// strip within `s` itself, which can only shrink: no second copy of a large text.
void strip_in_place(std::string& s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// Splits at runs of white space, dropping empty pieces.
std::vector<std::string> split_ws(std::string_view s);
// Splits once at the first run of white space: {head, rest}; rest keeps its inner blanks.
std::pair<std::string, std::string> split_first_word(std::string_view s);

std::string to_lower_ascii(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string repeat(std::string_view s, std::size_t n);
// A 1-based list index typed by the user: ASCII digits only, any number of them. nullopt for
// anything else (empty, signs, blanks, "1.5", other scripts' digits); a value too large for
// size_t saturates to SIZE_MAX, so it reads as out of range, never wraps.
std::optional<std::size_t> parse_index(std::string_view text);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

}  // namespace velkor
