// The prompt line: a two-line prompt (directory, git branch, memory hint, then "❯ "), the input
// history offered to the line editor, and the multi-line mode opened by a line of three double
// quotes. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "commands/completion.h"

namespace velkor {

class Agent;

// One line as typed (not stripped), the text of a multi-line block, "/exit" at end of input, or
// "" after Ctrl+C at the prompt.
std::string get_input(Agent& agent);

// The directory as the prompt shows it: "~/<relative>" inside `home` ("~/." for home itself),
// else the absolute path.
std::string prompt_dir(const std::string& workdir, const std::string& home);
// The two prompt lines before the cursor.
std::string build_prompt(const std::string& dir_shown, const std::string& branch, bool has_memory);
// "git branch --show-current" in `workdir` with a 1-second limit; "" when there is none. Ctrl+C
// passes out, so the main loop can say how to quit.
std::string git_branch(const std::string& workdir);

// Tab completion: slash-command names for the first word; after a command, what its argument
// kind offers (paths, providers, model ids, session or snippet names); paths after "@" in a
// task (see commands/mentions.h). `kind_for_line` gives the
// kind for the words before the one being completed.
using ArgKindLookup = ArgKind (*)(const std::string& line_before);
std::vector<std::string> completions(const Agent& agent, const std::string& before,
                                     const std::string& word,
                                     ArgKindLookup kind_for_line = argument_kind_for_line);
void install_completion(Agent& agent);

}  // namespace velkor
