#include "term/thinking.h"

#include <optional>

#include "platform/text.h"
#include "term/style.h"

namespace velkor {
namespace {

const char* const kKeywords[] = {"analyse",   "analysis", "analyze",  "approach", "breakdown",
                                 "consider",  "detail",   "outline",  "overview", "plan",
                                 "reasoning", "step",     "strategy", "thinking", "thought"};

// The heading text of a heading line: what follows the last "▸" that has white space and at
// least one more character after it, stripped. Nothing for other lines.
std::optional<std::string> heading_text(std::string_view line) {
  static const std::string kMark = "▸";  // E2 96 B8
  // Rendered lines are full of other E2 characters (box drawing), so look for the rarer last byte.
  bool has_mark = false;
  for (std::size_t at = line.find('\xB8', 2); at != std::string::npos && !has_mark;
       at = line.find('\xB8', at + 1))
    has_mark = line[at - 2] == '\xE2' && line[at - 1] == '\x96';
  if (!has_mark) return std::nullopt;
  std::string plain = strip_ansi(line);
  std::string_view view = plain;
  std::size_t pos = plain.size();
  while (pos > 0) {
    std::size_t at = view.rfind(kMark, pos - 1);
    if (at == std::string::npos) break;
    std::string_view rest = view.substr(at + kMark.size());
    auto cps = to_code_points(rest.substr(0, std::min<std::size_t>(rest.size(), 8)));
    if (cps.size() >= 2 && is_space_cp(cps[0])) return strip(rest);
    pos = at;
  }
  return std::nullopt;
}

// Blank once escape sequences and white space are removed; stops at the first visible character.
bool blank_line(std::string_view v) {
  std::size_t i = 0;
  while (i < v.size()) {
    unsigned char b = static_cast<unsigned char>(v[i]);
    if (b == 0x1b && i + 1 < v.size() && v[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < v.size() && ((v[j] >= '0' && v[j] <= '9') || v[j] == ';' || v[j] == '?')) ++j;
      if (j < v.size() && ((v[j] | 0x20) >= 'a' && (v[j] | 0x20) <= 'z')) {
        i = j + 1;
        continue;
      }
    }
    if (b < 0x80) {
      if (!is_space_cp(b)) return false;
      ++i;
      continue;
    }
    std::size_t n = 0;
    if (!is_space_cp(cp_at(v, i, n))) return false;
    i += n;
  }
  return true;
}

// Where a rendered line stands with respect to code blocks, which the renderer frames with
// "  ┌─ " and "  └" lines in grey.
enum class CodeEdge { none, opens, closes };

CodeEdge code_edge(std::string_view line) {
  const std::string& grey = sgr(bBLK);
  if (!starts_with(line, grey)) return CodeEdge::none;
  const std::string_view rest = line.substr(grey.size());
  if (starts_with(rest, "  ┌─ ")) return CodeEdge::opens;
  if (starts_with(rest, "  └")) return CodeEdge::closes;
  return CodeEdge::none;
}

// A heading of a level that the planning fold does not start at: the gradient title of level 1
// ("  ◈  ", every character coloured, so the line opens with an escape) or the "    › " of level 3.
bool other_heading(std::string_view line) {
  // Without colours the escape is missing and the text alone tells.
  if (line.empty() || (styled() && line[0] != '\x1b')) return false;
  std::string plain = strip_ansi(line);
  return starts_with(plain, "  ◈  ") || starts_with(plain, "    › ");
}

// Tracks code blocks over consecutive lines; `inside` holds for the frame lines too.
struct CodeTracker {
  bool inside = false;
  bool closing = false;
  void see(std::string_view line) {
    CodeEdge edge = code_edge(line);
    if (edge == CodeEdge::opens) inside = true;
    if (edge == CodeEdge::closes && inside) closing = true;
  }
  // Call when done with a line: the line after a closing frame is outside again.
  void done_with_line() {
    if (closing) inside = false;
    closing = false;
  }
};

}  // namespace

bool _is_thinking_header(std::string_view text) {
  const std::string lower = to_lower_ascii(text);
  auto is_letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); };
  for (std::size_t i = 0; i < lower.size();) {
    if (!is_letter(lower[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < lower.size() && is_letter(lower[end])) ++end;
    std::string_view word = std::string_view(lower).substr(i, end - i);
    // A keyword as a whole word, or its plural: "Steps" is one, "Explanation" holds none.
    if (word.size() > 1 && word.back() == 's') {
      std::string_view singular = word.substr(0, word.size() - 1);
      for (const char* kw : kKeywords)
        if (singular == kw) return true;
    }
    for (const char* kw : kKeywords)
      if (word == kw) return true;
    i = end;
  }
  return false;
}

std::string collapse_thinking_sections(std::string_view rendered, bool collapse, long threshold) {
  if (!collapse) return std::string(rendered);
  const std::string fold_start = c(bBLK, "  ▸ ") + sgr(DIM) + sgr(bBLK),
                    fold_end = " lines  " + sgr(R) + c(bBLK, "─ /think to expand");
  std::string out;
  out.reserve(rendered.size());
  bool first = true;
  auto emit = [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out.append(line);
  };
  // Lines are walked in place; a copy of the cursor reads a section ahead to count it.
  LineCursor cursor(rendered);
  std::string_view line;
  CodeTracker code;
  bool have = cursor.next(line);
  while (have) {
    emit(line);
    code.see(line);
    // A "▸" inside a code block is the code's own text, never a heading.
    auto heading = code.inside ? std::nullopt : heading_text(line);
    code.done_with_line();
    if (heading && _is_thinking_header(*heading)) {
      // The section runs to the next heading of any level outside a code block.
      LineCursor ahead = cursor;
      CodeTracker ahead_code = code;
      std::string_view next;
      bool more = ahead.next(next);
      long n = 0;
      LineCursor at_next = cursor;  // positioned just before the next heading
      while (more) {
        ahead_code.see(next);
        if (!ahead_code.inside && (heading_text(next) || other_heading(next))) break;
        ahead_code.done_with_line();
        n += !blank_line(next);
        at_next = ahead;
        more = ahead.next(next);
      }
      // Folded only when a heading follows, so that the answer itself never disappears.
      if (more && n > threshold) {
        emit(fold_start + std::to_string(n) + fold_end);
        cursor = at_next;
        code = CodeTracker{};  // the section ended outside any block
      }
    }
    have = cursor.next(line);
  }
  return out;
}

}  // namespace velkor
