#include "term/thinking.h"

#include <optional>
#include <vector>

#include "platform/settings.h"
#include "platform/text.h"
#include "term/style.h"

namespace velkor {
namespace {

const char* const kKeywords[] = {"analyse",  "analysis", "analyze",   "approach", "breakdown",
                                 "consider", "detail",   "outline",   "overview", "plan",
                                 "reasoning", "step",    "strategy",  "thinking", "thought"};

// The heading text of a heading line: what follows the last "▸" that has white space and at
// least one more character after it, stripped. Nothing for other lines.
std::optional<std::string> heading_text(const std::string& line) {
  static const std::string kMark = "▸";
  if (line.find(kMark) == std::string::npos) return std::nullopt;
  std::string plain = strip_ansi(line);
  std::size_t pos = plain.size();
  while (pos > 0) {
    std::size_t at = plain.rfind(kMark, pos - 1);
    if (at == std::string::npos) break;
    std::string_view rest = std::string_view(plain).substr(at + kMark.size());
    auto cps = to_code_points(rest.substr(0, std::min<std::size_t>(rest.size(), 8)));
    if (cps.size() >= 2 && is_space_cp(cps[0])) return strip(rest);
    pos = at;
  }
  return std::nullopt;
}

bool blank_line(const std::string& line) {
  std::string_view v = line;
  if (v.find('\x1b') != std::string_view::npos) return strip(strip_ansi(v)).empty();
  return strip(v).empty();
}

}  // namespace

bool _is_thinking_header(std::string_view text) {
  std::string lower = to_lower_ascii(text);
  for (const char* kw : kKeywords)
    if (lower.find(kw) != std::string::npos) return true;
  return false;
}

std::string collapse_thinking_sections(std::string_view rendered, bool collapse, long threshold) {
  if (!collapse) return std::string(rendered);
  std::vector<std::string> lines = split_lines(rendered);
  std::vector<std::optional<std::string>> headings(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) headings[i] = heading_text(lines[i]);
  std::vector<std::string> out;
  out.reserve(lines.size());
  std::size_t i = 0;
  while (i < lines.size()) {
    if (headings[i]) {
      std::size_t j = i + 1;
      long n = 0;
      while (j < lines.size() && !headings[j]) n += !blank_line(lines[j++]);
      if (_is_thinking_header(*headings[i]) && n > threshold) {
        out.push_back(std::move(lines[i]));
        out.push_back(c(bBLK, "  ▸ ") + c(DIM, bBLK, std::to_string(n) + " lines  ") +
                      c(bBLK, "─ /think to expand"));
        i = j;
        continue;
      }
    }
    out.push_back(std::move(lines[i]));
    ++i;
  }
  return join(out, "\n");
}

std::string collapse_thinking_sections(std::string_view rendered) {
  return collapse_thinking_sections(rendered, THINKING_COLLAPSE, THINKING_THRESHOLD);
}

}  // namespace velkor
