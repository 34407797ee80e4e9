// Questions to the user on the prompt line: a free-text answer, a y/N answer, and a secret read
// without echo. Prompts are styled text; everything printed before them is flushed first.
// Main thread only.
#pragma once

#include <optional>
#include <string>

namespace velkor {

// The line typed after `prompt`, as typed. nullopt at end of input or on Ctrl+C; the cursor is
// then left where the read ended, and the caller says what happens.
std::optional<std::string> ask_line(const std::string& prompt);

// True when the answer, stripped and lower-cased, is "y" or "yes". Anything else, end of input
// and Ctrl+C give false; after Ctrl+C a line feed is printed so that what follows starts on a
// line of its own.
bool ask_yes_no(const std::string& prompt);

// The line typed after `prompt` without echo (see read_secret). nullopt at end of input or on
// Ctrl+C, as for ask_line.
std::optional<std::string> ask_secret(const std::string& prompt);

}  // namespace velkor
