// JSON values and their two text forms. Values are nlohmann::ordered_json so that members keep
// the order in which they were inserted or read.
//   wire form:     compact, ", " and ": " separators, every non-ASCII character as a lower-case
//                  \u escape (surrogate pairs above U+FFFF); used for requests and the key store.
//   indented form: two blanks per level, one member per line, ASCII escaping, no final line feed.
// This brings in the whole JSON library; a header that only passes Json by reference or pointer
// includes platform/json_fwd.h instead.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json_fwd.h"

namespace velkor {

std::string dump_wire(const Json& value);
// Appends the wire form of `value` to `out`.
void append_wire(std::string& out, const Json& value);
std::string dump_indented(const Json& value);
// Appends the indented form of `value` to `out` as it stands `level` levels deep inside a larger
// indented text: its inner lines and its closing bracket get two more blanks per level.
void append_indented(std::string& out, const Json& value, int level);

// The deepest nesting of arrays and objects the readers accept: JSON from outside nested deeper
// is refused as malformed ("too deeply nested"), so that no later copy, comparison or write of a
// value runs out of stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

struct JsonParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Both readers take a lone UTF-16 surrogate escape inside a string ("\ud800" without its low half,
// or a low half alone) as U+FFFD rather than as malformed text; a proper pair is one character.
// Text with a NUL byte anywhere is malformed too (the library would take one after a whole value
// for the end of the text and pass over what follows).
// Parses `text`; raises JsonParseError with the reader's message when it is malformed, and with
// "too deeply nested ..." past kMaxJsonDepth.
Json parse_json(std::string_view text);
// Parses `text`; nothing when it is malformed or nested too deeply.
std::optional<Json> try_parse_json(std::string_view text);

// Fills at most `n` bytes at `buf` and returns how many; 0 at the end of the text.
using JsonPieceReader = std::function<std::size_t(char* buf, std::size_t n)>;
// Parses the text that `read` hands over piece by piece, as parse_json parses it whole after
// undecodable bytes became U+FFFD. The text is never held whole: memory follows the value built.
// Raises JsonParseError, and whatever `read` raises.
Json parse_json_pieces(const JsonPieceReader& read);

}  // namespace velkor
