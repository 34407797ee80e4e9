// Text from outside the program (messages, tool output, file contents and names, command output)
// made safe to print: every character that a terminal would act on instead of showing is replaced
// by a visible stand-in, so an escape sequence in a tool's output cannot retitle the window, move
// the cursor or clear the screen. Pure.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

struct StandIns {
  // Line feeds stay line breaks; off, they show as "^J" (for a name or a single line).
  bool keep_line_feeds = true;
  // Colour sequences (ESC "[" digits and ";" then "m") pass unchanged, for text that the program
  // coloured itself; every other escape is shown.
  bool keep_sgr = false;
};

// ESC becomes "^[", the other C0 controls except TAB (and LF, unless asked) their caret forms
// ("^M" for CR, "^@" for NUL), DEL "^?", the C1 controls (U+0080 to U+009F) and the line and
// paragraph separators (U+2028, U+2029) "<U+XXXX>". Ill-formed UTF-8 becomes U+FFFD. Everything
// else is kept.
std::string visible_controls(std::string_view text, StandIns keep = {});

// A name or a one-line value: visible_controls with line feeds shown as "^J".
std::string visible_name(std::string_view text);

}  // namespace velkor
