// Saved sessions and snippets: saving, listing, opening, loading and renaming conversations, and
// named snippets of replies.
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

// Names offered by Tab completion: saved sessions and saved snippets, sorted.
std::vector<std::string> saved_session_names();
std::vector<std::string> snippet_names();

}  // namespace velkor
