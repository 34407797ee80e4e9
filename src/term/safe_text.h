// Text from outside the program (messages, tool output, file contents) made safe to print: every
// character that a terminal would act on instead of showing is replaced by a visible stand-in, so
// an escape sequence in a tool's output cannot recolour, move or clear the screen. Pure.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// ESC becomes "^[", the other C0 controls except TAB and LF their caret forms ("^M" for CR,
// "^@" for NUL), DEL "^?", the C1 controls (U+0080 to U+009F) and the line and paragraph
// separators (U+2028, U+2029) "<U+XXXX>". Ill-formed UTF-8 becomes U+FFFD. Everything else,
// TAB and LF included, is kept.
std::string visible_controls(std::string_view text);

}  // namespace velkor
