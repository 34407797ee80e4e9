#include "term/markdown.h"

#include <algorithm>

#include "platform/text.h"
#include "term/charclass.h"
#include "term/highlight.h"
#include "term/style.h"
#include "term/wrap.h"

namespace velkor {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The rendered lines, joined by line feeds as they come.
struct Lines {
  std::string text;
  bool any = false;
  void push_back(std::string_view line) {
    if (any) text += '\n';
    text.append(line);
    any = true;
  }
};

std::string rule(std::string_view ch, long count) {
  return repeat(ch, static_cast<std::size_t>(std::max(0L, count)));
}

// A code span stands in the text as these two bytes around its number while emphasis and links
// are looked for: neither byte occurs in UTF-8, so nothing in a span is taken for markup.
constexpr char kSpanOpen = '\xFF', kSpanClose = '\xFE';

// The code pass, first of the inline passes: `code` spans, each styled and, with `spans`, kept
// there and replaced by its stand-in.
std::string sub_code(std::string&& text, std::vector<std::string>* spans) {
  std::string_view s = text;
  if (s.find('`') == npos) return std::move(text);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t b = s.find('`', i);
    if (b == npos) break;
    out.append(s.substr(i, b - i));
    std::size_t e = s.find('`', b + 1);
    if (e == npos) {
      i = b;
      break;
    }
    if (e == b + 1) {  // an empty pair is no span; the second backtick may open one
      out += '`';
      i = e;
      continue;
    }
    // Without colours nothing but its backticks would tell a span from the text around it.
    std::string span = styled()
                           ? c(BG_bBLK, bYLW, " " + std::string(s.substr(b + 1, e - b - 1)) + " ")
                           : std::string(s.substr(b, e + 1 - b));
    if (spans) {
      out += kSpanOpen + std::to_string(spans->size()) + kSpanClose;
      spans->push_back(std::move(span));
    } else {
      out += span;
    }
    i = e + 1;
  }
  out.append(s.substr(std::min(i, s.size())));
  return out;
}

// The styled code spans back in place of their stand-ins.
std::string restore_code(std::string&& text, const std::vector<std::string>& spans) {
  if (spans.empty()) return std::move(text);
  std::string out;
  out.reserve(text.size() + spans.size() * 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t j = i + 1, index = 0;
    if (text[i] == kSpanOpen) {
      while (j < text.size() && text[j] >= '0' && text[j] <= '9')
        index = index * 10 + static_cast<std::size_t>(text[j++] - '0');
    }
    if (text[i] != kSpanOpen || j == i + 1 || j >= text.size() || text[j] != kSpanClose ||
        index >= spans.size()) {
      out += text[i];
      continue;
    }
    out += spans[index];
    i = j;
  }
  return out;
}

// The emphasis pass, run for three, two and one asterisks in turn: `d` asterisks, the shortest
// non-empty run without a line feed, `d` asterisks. An empty `style` (no colours) leaves the
// run's text alone.
// The search positions only move forward, so a line full of lone asterisks stays linear.
std::string sub_emphasis(std::string&& text, std::size_t d, const std::string& style) {
  std::string_view s = text;
  if (s.find('*') == npos) return std::move(text);
  const std::size_t n = s.size();
  auto is_delim = [&](std::size_t q) {
    for (std::size_t k = 0; k < d; ++k)
      if (q + k >= n || s[q + k] != '*') return false;
    return true;
  };
  std::size_t occ = 0;  // first delimiter at or after the last asked position
  auto next_delim = [&](std::size_t from) {
    occ = std::max(occ, from);
    while (occ < n && !is_delim(occ)) ++occ;
    return occ < n ? occ : npos;
  };
  std::size_t nl = 0;
  bool nl_known = false;
  auto next_newline = [&](std::size_t from) {
    if (!nl_known || nl < from) {
      nl = std::min(s.find('\n', from), n);
      nl_known = true;
    }
    return nl;
  };
  std::string out;
  out.reserve(n + 16);
  std::size_t i = 0;
  while (i < n) {
    std::size_t star = std::min(s.find('*', i), n);
    out.append(s.substr(i, star - i));
    i = star;
    if (i >= n) break;
    if (is_delim(i)) {
      std::size_t close = next_delim(i + d + 1);
      if (close == npos) break;
      if (next_newline(i + d) >= close) {
        out += style;
        out.append(s.substr(i + d, close - i - d));
        if (!style.empty()) out += R;
        i = close + d;
        continue;
      }
    }
    out += s[i++];
  }
  out.append(s.substr(std::min(i, n)));
  return out;
}

// The link pass, last: [label](target). A "[" that belongs to an escape sequence inserted by the
// earlier passes never opens a link.
std::string sub_links(std::string&& text) {
  std::string_view s = text;
  if (s.find('[') == npos || s.find("](") == npos) return std::move(text);
  const std::size_t n = s.size();
  std::size_t close_sq = 0, close_par = 0;  // cached next "]" and ")" positions
  bool sq_valid = false, par_valid = false;
  std::string out;
  std::size_t i = 0;
  while (i < n) {
    std::size_t b = s.find('[', i);
    if (b == npos) break;
    out.append(s.substr(i, b - i));
    i = b + 1;
    if (b > 0 && s[b - 1] == '\x1b') {
      out += '[';
      continue;
    }
    if (!sq_valid || close_sq <= b) {
      close_sq = s.find(']', b + 1);
      sq_valid = true;
    }
    if (close_sq == npos) {
      i = b;
      break;
    }
    std::size_t k = close_sq;
    if (k > b + 1 && k + 1 < n && s[k + 1] == '(') {
      if (!par_valid || close_par <= k + 1) {
        close_par = s.find(')', k + 2);
        par_valid = true;
      }
      std::size_t m = close_par;
      if (m != npos && m > k + 2) {
        out += c(bBLU, UL, s.substr(b + 1, k - b - 1)) +
               c(bBLK, " (" + std::string(s.substr(k + 2, m - k - 2)) + ")");
        i = m + 1;
        continue;
      }
    }
    out += '[';
  }
  out.append(s.substr(std::min(i, n)));
  return out;
}

// The leading white space of `line` and its length in characters.
std::pair<std::string_view, std::size_t> indent_of(std::string_view line) {
  std::size_t bytes = 0, chars = 0, n = 0;
  while (bytes < line.size() && is_space_cp(cp_at(line, bytes, n))) {
    bytes += n;
    ++chars;
  }
  return {line.substr(0, bytes), chars};
}

// After the indent: one of - * +, white space, the item text.
bool bullet_item(std::string_view line, std::string_view& indent, std::size_t& depth,
                 std::string_view& text) {
  auto [ind, chars] = indent_of(line);
  std::string_view rest = line.substr(ind.size());
  if (rest.empty() || (rest[0] != '-' && rest[0] != '*' && rest[0] != '+')) return false;
  auto [gap, gap_chars] = indent_of(rest.substr(1));
  if (gap_chars == 0) return false;
  indent = ind;
  depth = chars / 2;
  text = rest.substr(1 + gap.size());
  return true;
}

// After the indent: digits, ".", one blank, the item text.
bool numbered_item(std::string_view line, std::string_view& indent, std::string_view& number,
                   std::string_view& text) {
  auto [ind, chars] = indent_of(line);
  std::string_view rest = line.substr(ind.size());
  std::size_t i = 0, n = 0;
  while (i < rest.size() && is_decimal_cp(cp_at(rest, i, n))) i += n;
  if (i == 0 || rest.substr(i, 2) != ". ") return false;
  indent = ind;
  number = rest.substr(0, i);
  text = rest.substr(i + 2);
  return true;
}

std::vector<std::string> table_cells(std::string_view stripped) {
  std::size_t a = stripped.find_first_not_of('|');
  std::size_t b = stripped.find_last_not_of('|');
  std::string_view inner = a == npos ? std::string_view() : stripped.substr(a, b + 1 - a);
  std::vector<std::string> cells;
  std::size_t i = 0;
  while (true) {
    std::size_t j = inner.find('|', i);
    cells.push_back(strip(inner.substr(i, j == npos ? npos : j - i)));
    if (j == npos) break;
    i = j + 1;
  }
  return cells;
}

bool separator_row(std::string_view line) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < line.size(); i += n) {
    char32_t cp = cp_at(line, i, n);
    if (!(cp == '|' || cp == ':' || cp == '-' || cp == U'─' || is_space_cp(cp))) return false;
  }
  return !line.empty();
}

bool horizontal_rule(std::string_view stripped) {
  if (stripped.size() < 3 || (stripped[0] != '-' && stripped[0] != '\xE2')) return false;
  std::size_t count = 0, n = 0;
  for (std::size_t i = 0; i < stripped.size(); i += n, ++count) {
    char32_t cp = cp_at(stripped, i, n);
    if (cp != '-' && cp != U'─') return false;
  }
  return count >= 3;
}

// `s` without surrounding white space, as a view; quick for the usual ASCII ends.
std::string_view trim_view(std::string_view s) {
  auto ascii_space = [](unsigned char b) { return b < 0x80 && is_space_cp(b); };
  std::size_t a = 0, b = s.size();
  while (a < b && ascii_space(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && ascii_space(static_cast<unsigned char>(s[b - 1]))) --b;
  if (a < b &&
      (static_cast<unsigned char>(s[a]) >= 0x80 || static_cast<unsigned char>(s[b - 1]) >= 0x80)) {
    // A multi-byte character at an end may be Unicode white space: take the careful route.
    std::string t = strip(s.substr(a, b - a));
    if (t.empty()) return {};
    std::size_t at = s.find(t, a);
    return s.substr(at, t.size());
  }
  return s.substr(a, b - a);
}

std::string right_align(const std::string& s, std::size_t w) {
  return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}

void render_line(std::string_view line, int cols, Lines& out) {
  if (starts_with(line, "# ")) {
    out.push_back("");
    out.push_back(gradient("  ◈  " + std::string(line.substr(2)) + "  ", cols));
    out.push_back(c(bBLK, rule("─", std::min(cols - 4, 70))));
    out.push_back("");
    return;
  }
  if (starts_with(line, "## ")) {
    out.push_back("");
    out.push_back(c(bCYN, BOLD, "  ▸ " + std::string(line.substr(3))));
    out.push_back(c(bBLK, "  " + rule("╌", std::min(cols - 6, 50))));
    return;
  }
  if (starts_with(line, "### ")) {
    out.push_back(c(bBLU, BOLD, "    › " + std::string(line.substr(4))));
    return;
  }
  std::string_view stripped = trim_view(line);
  if (horizontal_rule(stripped)) {
    out.push_back(c(bBLK, "  " + rule("─", cols - 6)));
    return;
  }
  if (starts_with(line, "> ")) {
    out.push_back(c(bBLK, "  ▌ ") + c(bBLK, ITALIC, _inline(line.substr(2))));
    return;
  }
  std::string_view indent, text, number;
  std::size_t depth = 0;
  if (bullet_item(line, indent, depth, text)) {
    const char* glyph = depth == 0 ? "◆" : depth == 1 ? "◇" : "·";
    out.push_back("  " + std::string(indent) + c(bCYN, glyph) + " " + _inline(text));
    return;
  }
  if (numbered_item(line, indent, number, text)) {
    out.push_back("  " + std::string(indent) + c(bCYN, std::string(number) + ".") + " " +
                  _inline(text));
    return;
  }
  if (line.find('|') != npos && starts_with(stripped, "|")) {
    auto cells = table_cells(stripped);
    if (separator_row(line)) {
      std::vector<std::string> runs(cells.size(), rule("─", 14));
      out.push_back("  " + c(bBLK, join(runs, "┼")));
    } else {
      std::vector<std::string> padded;
      for (const auto& cell : cells) padded.push_back(pad_to(c(bWHT, cell), 14));
      std::string bar = c(bBLK, "│");
      out.push_back("  " + bar + " " + join(padded, "  " + bar + "  ") + " " + bar);
    }
    return;
  }
  if (stripped.empty()) {
    out.push_back("");
    return;
  }
  int width = std::max(1, std::min(cols - 8, 90));
  for (auto& piece : wrap_text(_inline(line), width)) out.push_back("  " + piece);
}

}  // namespace

std::string _inline(std::string_view text) {
  static const std::string bold_italic_codes = BOLD + ITALIC + bCYN, bold_codes = BOLD + bWHT,
                           italic_codes = ITALIC + CYN;
  const std::string &bold_italic = sgr(bold_italic_codes), &bold = sgr(bold_codes),
                    &italic = sgr(italic_codes);
  // Code spans keep their asterisks and brackets. Text that holds the stand-in bytes (it is not
  // UTF-8) has its spans styled in place, where a later pass can still reach into them.
  std::vector<std::string> spans;
  const bool protect = text.find(kSpanOpen) == npos && text.find(kSpanClose) == npos;
  std::string s = sub_code(std::string(text), protect ? &spans : nullptr);
  s = sub_emphasis(std::move(s), 3, bold_italic);
  s = sub_emphasis(std::move(s), 2, bold);
  s = sub_emphasis(std::move(s), 1, italic);
  s = sub_links(std::move(s));
  return protect ? restore_code(std::move(s), spans) : s;
}

std::vector<std::string> render_code_block(const std::vector<std::string>& lines,
                                           std::string_view lang, int cols) {
  Highlighter hl = find_syntaxer(to_lower_ascii(lang));
  long w = std::min(cols - 4, 90);
  std::string label = lang.empty() ? "code" : std::string(lang);
  std::vector<std::string> out;
  out.reserve(lines.size() + 2);
  out.push_back(
      c(bBLK, "  ┌─ " + label + " " + rule("─", w - 4 - static_cast<long>(cp_len(label))) + "┐"));
  const std::string left = c(bBLK, "  │ "), bar = c(bBLK, "│ ");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out.push_back(left + c(bBLK, right_align(std::to_string(i + 1), 3) + " ") + bar +
                  (hl ? hl(lines[i]) : c(bWHT, lines[i])));
  }
  out.push_back(c(bBLK, "  └" + rule("─", w - 1) + "┘"));
  return out;
}

std::vector<std::string> render_code_block(const std::vector<std::string>& lines,
                                           std::string_view lang) {
  return render_code_block(lines, lang, COLS());
}

std::string render_markdown(std::string_view text, int cols) {
  Lines out;
  out.text.reserve(text.size() * 3);  // typical growth; untouched reserve costs nothing
  bool in_code = false;
  std::string lang;
  std::vector<std::string> code;
  auto flush_code = [&] {
    for (const auto& l : render_code_block(code, lang, cols)) out.push_back(l);
    in_code = false;
    lang.clear();
    code.clear();
  };
  LineCursor cursor(text);
  for (std::string_view line; cursor.next(line);) {
    if (starts_with(line, "```")) {
      if (!in_code) {
        lang = strip(line.substr(3));
        in_code = true;
      } else {
        flush_code();  // whatever follows the closing backticks is ignored
      }
      continue;
    }
    if (in_code) {
      code.emplace_back(line);
      continue;
    }
    render_line(line, cols, out);
  }
  if (in_code) flush_code();  // an unterminated fence still shows as a block
  return std::move(out.text);
}

std::string render_markdown(std::string_view text) { return render_markdown(text, COLS()); }

}  // namespace velkor
