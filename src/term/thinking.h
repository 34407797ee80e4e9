// Folding of long planning sections in a rendered reply. A section is a heading line (a "▸"
// followed by white space and text, once escape sequences are removed, as the level-2 headings
// of the Markdown renderer are) and the lines up to the next heading of any level (the "◈" title
// and the "›" subheading end it too); nothing inside a code block starts or ends a section. A
// planning section (its heading names a plan, an analysis, steps...) with more than `threshold`
// non-blank lines, and a heading after it, is replaced by its heading and one dim line giving the
// count and the hint "─ /think to expand": a reply that is all planning is the answer, and is
// shown whole. Pure.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// True when one of the planning keywords ("plan", "step", "analysis", ...) is a whole word of
// the text, or the word's plural, letter case aside ("Steps" is, "Explanation" is not).
bool _is_thinking_header(std::string_view text);

// The rendered text with long planning sections folded; lines joined by line feeds. Unchanged
// when `collapse` is false.
std::string collapse_thinking_sections(std::string_view rendered, bool collapse, long threshold);

}  // namespace velkor
