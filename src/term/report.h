// Report screens and the one-line notices that commands print.
//
// A report is: an empty line, the title after two blanks in bright cyan and bold, a rule of two
// blanks and N "─" in grey, rows of two blanks, a label padded to a fixed width and a value, and a
// closing empty line. `Report` builds the lines (pure); `print_lines` writes them.
#pragma once

#include <string>
#include <vector>

#include "term/style.h"

namespace velkor {

class Report {
 public:
  // The empty line and the title line.
  explicit Report(const std::string& title);

  // Two blanks and `width` "─" in grey.
  Report& rule(std::size_t width = 40);
  // Two blanks, `label` padded to `label_width` (measured with vlen) in `label_colour`, then
  // `value` in `value_colour`. Empty colours leave the text unstyled.
  Report& row(const std::string& label, const std::string& value, std::size_t label_width,
              const std::string& label_colour = bBLK, const std::string& value_colour = bWHT);
  // A line as it is (already styled).
  Report& line(const std::string& text);
  Report& blank();

  // The lines built so far, followed by the closing empty line.
  std::vector<std::string> lines() const;

 private:
  std::vector<std::string> lines_;
};

void print_lines(const std::vector<std::string>& lines);

// The recurring one-line forms, each printed on its own line with two leading blanks:
// "  Usage: <text>" in bright red; "  ✓ <text>" in bright green; "  Error: <text>" in bright red;
// "  ⚠  <text>" in bright yellow; "  <text>" in grey. Control characters in the texts, and in the
// labels and values of report rows, are shown as stand-ins (term/safe_text.h).
void print_usage(const std::string& text);
void print_ok(const std::string& text);
void print_error(const std::string& text);
void print_warning(const std::string& text);
void print_note(const std::string& text);
// print_warning, the first time the process is asked to print this text only: for a file that is
// read again at every use.
void print_warning_once(const std::string& text);

}  // namespace velkor
