// Tab completion of command arguments by their kind (see ArgKind in commands/table.h). Paths are
// completed by the prompt line itself, which knows the word being typed.
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

// Every candidate for an argument of `kind`, sorted, before filtering by what has been typed.
// Empty for ArgKind::none, the path kinds and free_text. Files are read anew at every call.
std::vector<std::string> argument_candidates(ArgKind kind);

// The literal second words that follow `command` (lower case) in a two-word key of the table or a
// form of the help screen: "all" after "/models", "providers" and "remove" after "/key", "custom"
// after "/list", which is no command by itself.
std::vector<std::string> sub_words(const std::string& command);

// The argument kind for a line being typed: that of its command word, lower-cased (and of its
// two-word key, when the first two words form one).
ArgKind argument_kind_for_line(const std::string& line_before);

}  // namespace velkor
