// Reading a few members out of JSON text in place, without building its tree: for texts that
// arrive often (one per streamed event) of which only some fields matter.
//
// A JsonReader walks one text from left to right and never allocates for what it skips. It
// accepts exactly the texts parse_json accepts (strict JSON, whitespace " \t\n\r", a UTF-8 byte
// order mark at the very start, strings of well-formed UTF-8, nesting at most kMaxJsonDepth deep)
// and decodes strings the same way, a lone UTF-16 surrogate escape included (it becomes U+FFFD).
// Skipping is iterative: no nesting costs stack.
//
// Use: walk from the start with the `begin_*`/`next_*` calls and `skip`, each of which returns
// false on malformed text (after which the reader stays failed), and `seek` back to positions
// recorded on the way. A walk that consumed the whole value and ends `at_end()` without having
// failed has checked the whole text; `valid()` checks it without a walk. Strings come back as
// views: into the text when they hold no escape, else into a buffer of the reader, valid until the
// next string is read. Not thread-safe; cheap to make one per text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkor {

class JsonReader {
 public:
  enum class Type { object, array, string, number, boolean, null, none };

  explicit JsonReader(std::string_view text);

  // Whether the whole text is exactly one JSON value (with surrounding whitespace). Leaves the
  // reader at the start of that value.
  bool valid();

  // Whether only whitespace is left, and nothing failed.
  bool at_end();
  // The position of the next value (after whitespace), for `seek`.
  std::size_t pos();
  void seek(std::size_t pos) { pos_ = pos; }
  // The type of the value at the position; `none` at the end or on a byte no value starts with.
  Type peek();
  bool failed() const { return failed_; }

  // Objects: `begin_object` consumes "{"; each `next_key` gives the next member's name (decoded)
  // and leaves the reader at its value, which the caller reads or skips; false after the "}".
  bool begin_object();
  bool next_key(std::string_view& key);
  // Arrays: `begin_array` consumes "["; each `next_element` leaves the reader at the next element;
  // false after the "]". Containers opened with begin_* nest at most kMaxOpen deep.
  bool begin_array();
  bool next_element();
  static constexpr int kMaxOpen = 64;

  // The value at the position, consumed. `read_string` decodes; `append_string` decodes onto the
  // end of `out`; `read_number` gives the number's text.
  bool read_string(std::string_view& out);
  bool append_string(std::string& out);
  bool read_number(std::string_view& token);
  // Consumes any value, validating it.
  bool skip();

 private:
  void skip_ws();
  bool fail();
  bool expect(char ch);
  // Validates the string at pos_ (at its opening quote) and moves past it; `escaped` tells
  // whether it holds any escape.
  bool scan_string(bool& escaped);
  bool decode_string(std::size_t begin, std::size_t end, std::string& out);
  bool scan_number();
  bool scan_literal(std::string_view word);
  bool end_of_member_or_element(bool object);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  int open_ = 0;
  std::uint64_t open_first_ = 0;  // bit k: container k has not given an entry yet
  std::string buffer_;            // decoded strings
  std::string closers_;           // skip(): the brackets still to close
};

}  // namespace velkor
