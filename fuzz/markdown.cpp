// The Markdown renderer and the folding of planning sections, at several terminal widths. The
// reply is valid UTF-8 by the time it is rendered. Whatever it holds: no crash, UTF-8 out, and
// every paragraph line within the wrap width (escape sequences counted, as the wrapper counts
// them; a lone escape sequence wider than the width may stand on a line of its own).
#include "term/markdown.h"

#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "platform/text.h"
#include "term/style.h"
#include "term/thinking.h"

using namespace velkor;
using velkor::fuzz::check;

namespace {

// The longest escape sequence in `s`, in characters.
std::size_t longest_escape(std::string_view s) {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < s.size(); ++i) longest = std::max(longest, ansi_escape_len(s, i));
  return longest;
}

// A source line that no rule but the paragraph one can take: one starting with an ASCII letter.
bool plain_paragraph(std::string_view line) {
  return !line.empty() && ((line[0] | 0x20) >= 'a' && (line[0] | 0x20) <= 'z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return -1;
  std::string text = decode_utf8_lossy(fuzz::as_text(data, size));
  for (int cols : {9, 30, 100}) {
    std::string out = render_markdown(text, cols);
    check(is_valid_utf8(out), "rendered text is not UTF-8", out);
    check(!text.empty() || out.empty(), "the empty reply renders as something");

    for (long threshold : {0L, 6L}) {
      std::string folded = collapse_thinking_sections(out, true, threshold);
      check(is_valid_utf8(folded), "folded text is not UTF-8", folded);
      check(line_count(folded) <= line_count(out), "folding added lines");
    }
    check(collapse_thinking_sections(out, false, 0) == out, "folding switched off changed text");

    // Paragraph lines on their own, where the width rule can be checked line by line.
    const std::size_t width = static_cast<std::size_t>(std::max(1, std::min(cols - 8, 90)));
    for (std::string_view line : split_line_views(text)) {
      if (!plain_paragraph(line) || line.find('\x1b') != std::string_view::npos) continue;
      std::string para = render_markdown(line, cols);
      for (std::string_view piece : split_line_views(para)) {
        check(piece.starts_with("  "), "a paragraph line without its indent", piece);
        piece.remove_prefix(2);
        check(cp_len(piece) <= std::max(width, longest_escape(piece)),
              "a paragraph line wider than the wrap width", piece);
      }
    }
  }
  return 0;
}
