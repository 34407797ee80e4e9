// The shell-command splitter on any bytes: it never fails, stays within its nesting bound, gives
// the same result twice, and a line it reads whole followed by a line feed and one more command
// gives exactly one command more.
#include "rules/shell_split.h"

#include <string>

#include "fuzz_check.h"

using namespace velkor;
using velkor::fuzz::check;

namespace {

std::string shown(const ShellSplit& s) {
  std::string out;
  for (const ShellCommand& c : s.commands) {
    out += std::to_string(c.depth) + ":";
    for (const ShellWord& w : c.assignments) out += w.text + "=|";
    for (const ShellWord& w : c.words) out += w.text + "|";
    for (const ShellRedirect& r : c.redirects) out += r.op + r.target.text + "|";
    out += "\n";
  }
  return out;
}

bool has_heredoc(const ShellSplit& s) {
  for (const ShellCommand& c : s.commands)
    for (const ShellRedirect& r : c.redirects)
      if (r.op == "<<" || r.op == "<<-") return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line = velkor::fuzz::as_text(data, size);
  ShellSplit first = split_shell(line);
  for (const ShellCommand& c : first.commands)
    check(c.depth >= 0 && c.depth <= kMaxShellNesting, "depth out of bounds");
  check(shown(split_shell(line)) == shown(first), "two splits of one line differ");
  if (first.incomplete || first.unsupported) {
    check(!first.problem.empty(), "a flagged line without its problem");
    return 0;
  }
  if (!first.problem.empty()) check(false, "a problem on a clean line", first.problem);
  if (line.ends_with("\\") || has_heredoc(first)) return 0;
  ShellSplit more = split_shell(std::string(line) + "\ntrue_");
  if (more.incomplete || more.unsupported) return 0;
  check(more.commands.size() == first.commands.size() + 1, "a line feed did not end the line",
        shown(more));
  check(!more.commands.back().words.empty() && more.commands.back().words.back().text == "true_",
        "the command after the line feed is not the last one", shown(more));
  return 0;
}
