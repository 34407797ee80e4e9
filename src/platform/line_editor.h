// Reading a line from the user. On a terminal GNU readline edits the line (history, key bindings,
// completion); otherwise lines are read plainly from standard input. Ctrl+C during a read ends it
// with Kind::interrupted; end of input gives Kind::eof. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velkor {

struct LineResult {
  enum class Kind { line, eof, interrupted } kind = Kind::line;
  std::string text;
};

// Escape sequences in `prompt` must be wrapped in the markers below so that readline measures the
// visible width correctly (plain reading drops the markers).
inline constexpr char PROMPT_IGNORE_START = '\001';
inline constexpr char PROMPT_IGNORE_END = '\002';
std::string prompt_invisible(const std::string& escape_text);

LineResult read_line(const std::string& prompt);

// Adds an entry to the editor's in-memory history (no-op when standard input is not a terminal).
void editor_history_add(const std::string& line);

// Completion: given the whole line up to the cursor and the word being completed, return the
// candidates for that word.
using Completer = std::function<std::vector<std::string>(const std::string& line_before,
                                                         const std::string& word)>;
void set_completer(Completer completer);

}  // namespace velkor
