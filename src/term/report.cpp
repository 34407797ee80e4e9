#include "term/report.h"

#include <set>

#include "platform/text.h"
#include "term/safe_text.h"

namespace velkor {
namespace {

std::string styled(const std::string& colour, const std::string& text) {
  return colour.empty() ? text : c(colour, text);
}

}  // namespace

Report::Report(const std::string& title) {
  lines_.push_back("");
  lines_.push_back(c(bCYN, BOLD, "  " + title));
}

Report& Report::rule(std::size_t width) { return line(c(bBLK, "  " + repeat("─", width))); }

Report& Report::row(const std::string& label, const std::string& value, std::size_t label_width,
                    const std::string& label_colour, const std::string& value_colour) {
  lines_.push_back("  " + styled(label_colour, pad_to(visible_name(label), label_width)) +
                   styled(value_colour, visible_name(value)));
  return *this;
}

Report& Report::line(const std::string& text) {
  lines_.push_back(text);
  return *this;
}

Report& Report::blank() { return line(""); }

std::vector<std::string> Report::lines() const {
  std::vector<std::string> out = lines_;
  out.push_back("");
  return out;
}

void print_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  out_write(text);
  out_flush();
}

// The texts name paths, typed arguments and failures from outside: their controls are shown.
void print_usage(const std::string& text) { p(c(bRED, "  Usage: " + visible_controls(text))); }
void print_ok(const std::string& text) { p(c(bGRN, "  ✓ " + visible_controls(text))); }
void print_error(const std::string& text) { p(c(bRED, "  Error: " + visible_controls(text))); }
void print_warning(const std::string& text) { p(c(bYLW, "  ⚠  " + visible_controls(text))); }
void print_note(const std::string& text) { p(c(bBLK, "  " + visible_controls(text))); }

void print_warning_once(const std::string& text) {
  static std::set<std::string> shown;
  if (shown.insert(text).second) print_warning(text);
}

}  // namespace velkor
