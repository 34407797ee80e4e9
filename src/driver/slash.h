// The slash-line dispatcher.
#pragma once

#include <map>
#include <string>

#include "commands/table.h"

namespace velkor {

class Agent;

// Thrown by the exit words after the goodbye screen; the main loop ends the process with status 0.
struct ExitRequest {};

// Dispatches one line that starts with "/": the exit words print the goodbye screen and raise
// ExitRequest; a two-word key ("/models all") is tried before the one-word key, with any further
// words dropped. Returns false when no command matched.
bool handle_slash(const std::string& line, Agent& agent,
                  const std::map<std::string, CommandHandler>& table = SLASH_HANDLERS());

// The goodbye screen for this agent.
void print_goodbye(const Agent& agent);

}  // namespace velkor
