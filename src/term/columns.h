// How many terminal columns and rows text takes, so that the program can erase what it wrote and
// keep a redrawn line from wrapping. Escape sequences (ESC "[" ... letter) take no columns; East
// Asian wide characters and most emoji take two, combining marks none, TAB runs to the next
// multiple of 8. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor {

// Columns of one code point as a terminal draws it (0, 1 or 2).
int cp_columns(char32_t cp);

// Columns of one line of text (no line feeds), escape sequences skipped.
std::size_t text_columns(std::string_view line);

// Terminal rows from the start of a row to the row the cursor stands on after `text` was written
// there on a terminal `cols` wide: each line (split at line feeds) takes at least one row, and one
// more for every `cols` columns past the first. A text that ends with a line feed counts the empty
// row after it, where the cursor waits.
std::size_t text_rows(std::string_view text, int cols);

// The first `cols` columns of styled text: escape sequences are kept whole, and a cut text that
// carried styling ends with a reset so that its colour does not run on.
std::string cut_to_columns(std::string_view styled, std::size_t cols);

}  // namespace velkor
