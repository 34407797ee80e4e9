// Reading a line from the user. On a terminal GNU readline edits the line (history, key bindings,
// completion); otherwise lines are read plainly from standard input. Ctrl+C during a read ends it
// with Kind::interrupted; end of input gives Kind::eof. Main thread only.
//
// Keys beyond readline's own: Alt+Enter and Ctrl+J put a line break into the line (Enter sends it
// all), Ctrl+L clears the screen and draws the whole prompt again, and the Esc key alone does
// nothing (it no longer turns the next key into a Meta key). Ctrl+Z gives the shell its terminal
// back; after `fg` the prompt is drawn again and editing goes on. Keys typed during a turn
// (platform/key_watch.h) are read before the terminal's. Readline leaves COLUMNS and LINES alone.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velkor {

struct LineResult {
  enum class Kind { line, eof, interrupted } kind = Kind::line;
  std::string text;
};

// Readline measures the visible width of a prompt by skipping text between these markers; plain
// reading drops them.
inline constexpr char PROMPT_IGNORE_START = '\001';
inline constexpr char PROMPT_IGNORE_END = '\002';
// Wraps every escape sequence of `prompt` in the markers (a prompt that has markers already is
// returned as it is). read_line applies it to the editable line, so callers pass styled text.
std::string mark_escapes_invisible(const std::string& prompt);

// The prompt goes to `out_fd` (standard output or standard error); the line is edited with
// readline when standard input and that descriptor are terminals, else read plainly.
LineResult read_line(const std::string& prompt, int out_fd = 1);

// Reads one line without showing what is typed: on a terminal every key is taken as it comes,
// with Backspace, Ctrl+U and Enter (the modes are restored on every way out, see KeyModes), so
// that Ctrl+Z and `fg` keep echo off and lose nothing typed; otherwise read plainly, like
// read_line. The line feed that ends the line is written after it, since the terminal does not
// echo it. Ctrl+C gives Kind::interrupted at once and drops what was typed.
LineResult read_secret(const std::string& prompt);

// Whether the line editor reads a paste marked by the terminal as one piece (its
// enable-bracketed-paste setting), so that the keys typed during a turn may be marked the same.
bool editor_takes_paste_markers();

// Forgets what plain reading has buffered and an end of input it has seen, for tests that give
// standard input a new source.
void reset_plain_input();

// Adds an entry to the editor's in-memory history (no-op when standard input is not a terminal).
void editor_history_add(const std::string& line);

// Completion: given the whole line up to the cursor and the word being completed, return the
// candidates for that word.
using Completer = std::function<std::vector<std::string>(const std::string& line_before,
                                                         const std::string& word)>;
void set_completer(Completer completer);

}  // namespace velkor
