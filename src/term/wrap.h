// Greedy word wrapping of one paragraph to a width, with the rules of the classic text wrapper:
//  - tabs expand to the next multiple of 8 columns; the other ASCII white space (LF, VT, FF, CR)
//    becomes blanks;
//  - the text divides into words at runs of blanks; a hyphen between letters ("well-known") is a
//    break opportunity after it, and a run of two or more hyphens between words is a word;
//  - words go greedily onto lines of at most `width` characters; blanks at line ends, and at the
//    start of every line but the first, are dropped;
//  - a word longer than the width is split, after the last hyphen that fits when there is one.
// Width counts characters (code points), every character of escape sequences included; a split
// of a long word never falls inside an escape sequence. Pure and thread-safe; linear in the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// The wrapped lines; none for text that is empty or only blanks. A width below 1 counts as 1.
std::vector<std::string> wrap_text(std::string_view text, int width);

}  // namespace velkor
